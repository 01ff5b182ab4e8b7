// Reads the input as a dnsListRecords reply with read_list_reply and checks
// the outcome against a second reading of the same bytes: nlohmann's DOM
// parser takes the first JSON value (leading white space skipped, whatever
// follows ignored), and a walk of that tree applies the decoder's key and
// type rules. Any disagreement is printed and ends the run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registrar/decode_list_reply.h"
#include "registrar/list_reply.h"

namespace {

// An object type for nlohmann's DOM that keeps every member in input order,
// a repeated key included: the DOM parser files each member through
// operator[], which here always makes a new slot. A std::map (or
// ordered_map) would keep one value per key, but the decoder sees both: it
// merges a repeated object and lets a repeated text overwrite.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct KeepEveryMember : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>::ordered_map;
  T& operator[](const Key& key) { return this->emplace_back(key, T()).second; }
};

// Floats as long double, so that numbers beyond the range of a double, which
// the decoder skips like any other, reach the walk; nlohmann's DOM parser
// refuses a number it reads as infinite.
using Dom = nlohmann::basic_json<KeepEveryMember, std::vector, std::string, bool, std::int64_t,
                                 std::uint64_t, long double>;

// What nlohmann's DOM parser makes of the first JSON value of a body.
struct DomReading {
  std::optional<Dom> dom;     // set when it accepts the value
  bool out_of_range = false;  // it refused a number even a long double cannot hold
};

// operator>> parses one value and leaves the rest of the stream unread.
DomReading parse_first_value(std::string_view body) {
  std::istringstream in{std::string(body)};
  Dom dom;
  try {
    in >> dom;
  } catch (const Dom::out_of_range&) {
    return {std::nullopt, true};
  } catch (const Dom::exception&) {
    return {};
  }
  return {std::move(dom), false};
}

// A record detail or verdict as the decoder should keep it.
struct Extra {
  bool present = false;
  std::string text;                   // compared exactly, unless `number` is set
  std::optional<long double> number;  // a JSON number read as floating point: compared by value
};

struct Entry {
  std::string host;
  std::string record_id;
  Extra type, value, ttl;
};

struct Expected {
  std::string ip;
  std::vector<Entry> entries;
  Extra code, detail;
  std::optional<std::string> error;  // the first type mismatch
};

// True when the JSON key `key` names the field `name` (lower-case ASCII
// letters and '_'): byte for byte, or with ASCII letters in either case,
// U+017F (long s) for 's' and U+212A (Kelvin sign) for 'k'.
bool names(std::string_view key, std::string_view name) {
  if (key == name) return true;
  size_t at = 0;
  for (const char want : name) {
    if (at == key.size()) return false;
    if (want == 's' && key.substr(at, 2) == "\xc5\xbf") {
      at += 2;
      continue;
    }
    if (want == 'k' && key.substr(at, 3) == "\xe2\x84\xaa") {
      at += 3;
      continue;
    }
    char c = key[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want) return false;
    ++at;
  }
  return at == key.size();
}

const char* type_word(const Dom& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  return "number";
}

// Walks the DOM of a reply the way the decoder fills a ListReply.
class Walk {
 public:
  explicit Walk(Expected& out) : out_(out) {}

  void reply_value(const Dom& v) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(v, "the reply", "object");
    for (const auto& [key, member] : v.get_ref<const Dom::object_t&>()) {
      if (names(key, "request")) {
        request(member);
      } else if (names(key, "reply")) {
        reply(member);
      }
    }
  }

 private:
  void request(const Dom& v) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(v, "field request", "object");
    for (const auto& [key, member] : v.get_ref<const Dom::object_t&>()) {
      if (names(key, "ip")) text(member, out_.ip, "field request.ip");
    }
  }

  void reply(const Dom& v) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(v, "field reply", "object");
    for (const auto& [key, member] : v.get_ref<const Dom::object_t&>()) {
      if (names(key, "resource_record")) {
        records(member);
      } else if (names(key, "code")) {
        extra(member, out_.code);
      } else if (names(key, "detail")) {
        extra(member, out_.detail);
      }
    }
  }

  void records(const Dom& v) {
    if (v.is_null()) {
      out_.entries.clear();
      return;
    }
    // One object stands for the list of that one entry.
    const Dom list = v.is_object() ? Dom::array({v}) : v;
    if (!list.is_array()) return mismatch(v, "field reply.resource_record", "array");
    out_.entries.clear();
    for (const Dom& element : list) {
      if (element.is_null()) {
        out_.entries.emplace_back();
        continue;
      }
      if (!element.is_object()) {
        mismatch(element, "an element of reply.resource_record", "object");
        continue;
      }
      Entry& entry = out_.entries.emplace_back();
      for (const auto& [key, member] : element.get_ref<const Dom::object_t&>()) {
        if (names(key, "host")) {
          text(member, entry.host, "field reply.resource_record.host");
        } else if (names(key, "record_id")) {
          text(member, entry.record_id, "field reply.resource_record.record_id");
        } else if (names(key, "type")) {
          extra(member, entry.type);
        } else if (names(key, "value")) {
          extra(member, entry.value);
        } else if (names(key, "ttl")) {
          extra(member, entry.ttl);
        }
      }
    }
  }

  void text(const Dom& v, std::string& field, const char* path) {
    if (v.is_null()) return;
    if (!v.is_string()) return mismatch(v, path, "string");
    field = v.get<std::string>();
  }

  // Details take any JSON type; null leaves them as they were.
  static void extra(const Dom& v, Extra& field) {
    if (v.is_null()) return;
    field = Extra{};
    field.present = true;
    if (v.is_string()) {
      field.text = v.get<std::string>();
    } else if (v.is_boolean()) {
      field.text = v.get<bool>() ? "true" : "false";
    } else if (v.is_number_unsigned()) {
      field.text = std::to_string(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      field.text = std::to_string(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      field.number = v.get<long double>();
    } else if (v.is_object()) {
      field.text = "<object>";
    } else {
      field.text = "<array>";
    }
  }

  void mismatch(const Dom& v, const char* path, const char* want) {
    if (out_.error) return;
    out_.error = std::string("json: cannot unmarshal ") + type_word(v) + " into " + path +
                 " of type " + want;
  }

  Expected& out_;
};

// ---------------------------------------------------------------------------
// Comparing and reporting

std::string shown(std::string_view s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string shown(const std::string& s) { return shown(std::string_view(s)); }

std::string shown(const std::optional<std::string>& s) { return s ? shown(*s) : "(none)"; }

std::string shown(const Extra& e) {
  if (!e.present) return "(none)";
  if (e.number) return "number " + std::to_string(*e.number);
  return shown(e.text);
}

bool same(const Extra& want, const std::optional<std::string>& got) {
  if (!want.present) return !got;
  if (!got) return false;
  if (!want.number) return *got == want.text;
  if (got->empty()) return false;
  char* end = nullptr;
  const long double value = std::strtold(got->c_str(), &end);
  return end == got->c_str() + got->size() && value == *want.number;
}

[[noreturn]] void disagree(std::string_view body, const std::string& what) {
  std::fprintf(stderr, "read_list_reply and the DOM reading disagree: %s\nbody: %s\n", what.c_str(),
               shown(body).c_str());
  __builtin_trap();
}

void compare(std::string_view body, const Expected& want, const dnspin::ListReplyReading& got) {
  const dnspin::ListReply& r = got.reply;
  if (!got.well_formed) disagree(body, "the DOM parser accepts, the decoder says not well formed");
  if (got.error != want.error) {
    disagree(body, "error: DOM walk " + shown(want.error) + ", decoder " + shown(got.error));
  }
  if (r.Request.IP != want.ip) {
    disagree(body, "Request.IP: DOM walk " + shown(want.ip) + ", decoder " + shown(r.Request.IP));
  }
  if (!same(want.code, r.Reply.Code)) {
    disagree(body, "Reply.Code: DOM walk " + shown(want.code) + ", decoder " + shown(r.Reply.Code));
  }
  if (!same(want.detail, r.Reply.Detail)) {
    disagree(body,
             "Reply.Detail: DOM walk " + shown(want.detail) + ", decoder " + shown(r.Reply.Detail));
  }
  const auto& entries = r.Reply.ResourceRecord;
  if (entries.size() != want.entries.size()) {
    disagree(body, "entries: DOM walk " + std::to_string(want.entries.size()) + ", decoder " +
                       std::to_string(entries.size()));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& w = want.entries[i];
    const dnspin::RecordEntry& g = entries[i];
    const std::string at = "entry " + std::to_string(i) + " ";
    if (g.Host != w.host) {
      disagree(body, at + "Host: DOM walk " + shown(w.host) + ", decoder " + shown(g.Host));
    }
    if (g.RecordID != w.record_id) {
      disagree(body,
               at + "RecordID: DOM walk " + shown(w.record_id) + ", decoder " + shown(g.RecordID));
    }
    if (!same(w.type, g.Type)) {
      disagree(body, at + "Type: DOM walk " + shown(w.type) + ", decoder " + shown(g.Type));
    }
    if (!same(w.value, g.Value)) {
      disagree(body, at + "Value: DOM walk " + shown(w.value) + ", decoder " + shown(g.Value));
    }
    if (!same(w.ttl, g.TTL)) {
      disagree(body, at + "TTL: DOM walk " + shown(w.ttl) + ", decoder " + shown(g.TTL));
    }
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const dnspin::ListReplyReading got = dnspin::read_list_reply(body);
  // The log shows the decoded reply this way; it must hold for anything decoded.
  (void)dnspin::render_message_parts("%+v", {dnspin::record_ref(got.reply)}).joined();

  size_t start = 0;
  while (start < body.size() && is_blank(body[start])) ++start;
  if (start == body.size()) {
    if (got.error != std::optional<std::string>("EOF")) {
      disagree(body, "a blank body reads as " + shown(got.error) + ", not EOF");
    }
    return 0;
  }

  const DomReading reading = parse_first_value(body);
  // Past even a long double's range the walk has nothing to compare.
  if (reading.out_of_range) return 0;
  const std::optional<Dom>& dom = reading.dom;
  if (!dom) {
    if (!got.error) disagree(body, "the DOM parser rejects, the decoder reports no error");
    if (got.well_formed) disagree(body, "the DOM parser rejects, the decoder says well formed");
    if (got.error->starts_with("json: cannot unmarshal")) {
      disagree(body, "a syntax error must win over a type mismatch, got " + shown(got.error));
    }
    return 0;
  }
  // nlohmann skips a byte order mark at the very start; the decoder refuses it.
  if (body.starts_with("\xef\xbb\xbf")) {
    if (got.error != "invalid character '\\ufeff' looking for beginning of value") {
      disagree(body, "a byte order mark reads as " + shown(got.error));
    }
    return 0;
  }

  Expected want;
  Walk(want).reply_value(*dom);
  compare(body, want, got);
  return 0;
}
