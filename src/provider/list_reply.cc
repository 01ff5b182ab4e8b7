/*
 * Writes a list reply as text and compares an optional text with a number. render_list_reply()
 * appends to the caller's string, and record_ref() defers that work to a callback. equals_number()
 * shares nothing with them.
 */
#include "provider/list_reply.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace dnspin {
// Without names the punctuation stays and only the labels go: one entry gives "{{x} {[{h r}]}}".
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
  // Holds only the address of `reply`, which must therefore outlive the returned reference.
  return {&reply, [](std::string& out, const void* object, bool with_names) {
            render_list_reply(out, *static_cast<const ListReply*>(object), with_names);
          }};
}

bool equals_number(const std::optional<std::string>& text, double expected) {
  if (!text || text->empty()) return false;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // Trailing characters fail here, as in "1x", and so does "1e999", which overflows to infinity.
  if (end != begin + text->size() || !std::isfinite(value)) return false;
  // strtod() also skips leading blanks and accepts "+1" and ".5"; the first character rules these
  // out.
  const char first = (*text)[0];
  if (first != '-' && (first < '0' || first > '9')) return false;
  return value == expected;
}

}  // namespace dnspin
