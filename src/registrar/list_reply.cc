#include "registrar/list_reply.h"

#include <string_view>

namespace dnspin {
void render_list_reply(std::string& out, const ListReply& reply, bool with_names) {
  const auto name = [with_names](std::string_view n) {
    return with_names ? n : std::string_view();
  };
  const std::string_view request = name("Request:"), ip = name("IP:"), reply_part = name("Reply:"),
                         records = name("ResourceRecord:"), host = name("Host:"),
                         record_id = name("RecordID:");
  const std::vector<RecordEntry>& entries = reply.Reply.ResourceRecord;

  // {Request:{IP:x} Reply:{ResourceRecord:[{Host:h RecordID:r} {Host:h RecordID:r}]}}
  size_t size = request.size() + ip.size() + reply.Request.IP.size() + reply_part.size() +
                records.size() + std::string_view("{{} {[]}}").size();
  for (const RecordEntry& entry : entries) {
    size += host.size() + entry.Host.size() + record_id.size() + entry.RecordID.size() +
            std::string_view(" { }").size();
  }
  out.reserve(out.size() + size);

  out += '{';
  out += request;
  out += '{';
  out += ip;
  out += reply.Request.IP;
  out += "} ";
  out += reply_part;
  out += '{';
  out += records;
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ' ';
    out += '{';
    out += host;
    out += entries[i].Host;
    out += ' ';
    out += record_id;
    out += entries[i].RecordID;
    out += '}';
  }
  out += "]}}";
}

RecordRef record_ref(const ListReply& reply) {
  return {&reply, [](std::string& out, const void* object, bool with_names) {
            render_list_reply(out, *static_cast<const ListReply*>(object), with_names);
          }};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of `text` from `at` on, moving `at` past them.
std::string_view digits_at(std::string_view text, size_t& at) {
  const size_t begin = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return text.substr(begin, at - begin);
}

// A number as digits times a power of ten, the digits without leading or
// trailing zeros: one value has one form ("" for zero).
struct Decimal {
  std::string digits;
  long long exponent = 0;
  bool negative = false;
  bool operator==(const Decimal&) const = default;
};

// `text` read by JSON's number grammar, or nothing when it is not a JSON
// number, as a whole.
std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal d;
  size_t at = 0;
  if (at < text.size() && text[at] == '-') d.negative = true, ++at;
  const std::string_view whole = digits_at(text, at);
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return std::nullopt;
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    fraction = digits_at(text, ++at);
    if (fraction.empty()) return std::nullopt;
  }
  long long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool minus = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    std::string_view e = digits_at(text, at);
    if (e.empty()) return std::nullopt;
    while (e.size() > 1 && e[0] == '0') e.remove_prefix(1);
    // Beyond this no body under the token bound has digits to make up for it.
    if (e.size() > 15) e = "999999999999999";
    for (const char c : e) exponent = exponent * 10 + (c - '0');
    if (minus) exponent = -exponent;
  }
  if (at != text.size()) return std::nullopt;
  d.digits = std::string(whole) + std::string(fraction);
  d.exponent = exponent - static_cast<long long>(fraction.size());
  const size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{};  // zero, of either sign
  d.digits.erase(0, first);
  while (d.digits.back() == '0') d.digits.pop_back(), ++d.exponent;
  return d;
}

}  // namespace

bool equals_number(const std::optional<std::string>& text, long long expected) {
  if (!text) return false;
  const std::optional<Decimal> value = read_decimal(*text);
  return value && value == read_decimal(std::to_string(expected));
}

}  // namespace dnspin
