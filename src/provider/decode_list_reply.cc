#include "provider/decode_list_reply.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "log/fatal_stop.h"
#include "log/key_mask.h"
#include "log/quote.h"
#include "provider/bounds.h"
#include "provider/token_bounded_input.h"

namespace dnspin {
namespace {

// The reader's floating-point type. nlohmann's reader ends the whole parse at
// a number beyond the range of a double (1e400, a 400-digit integer), since
// it checks every float it reads with std::isfinite, even where the member is
// skipped. This type takes what strtod gives through the reference the reader
// stores into, and reads back as a finite double, so that such a number goes
// on to the handler like any other. The handler keeps only a number's text.
struct ReaderFloat {
  ReaderFloat() = default;  // trivial, as a member of the library's value union
  constexpr ReaderFloat(double v) : value(v) {}
  constexpr operator double&() { return value; }
  constexpr operator double() const {
    constexpr double kMax = std::numeric_limits<double>::max();
    return std::clamp(value, -kMax, kMax);
  }
  double value;
};

using json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, ReaderFloat>;

// Where the next value goes.
enum class Slot {
  kIgnored,         // a member that matches no field
  kListReply,       // the whole body
  kRequest,         // "request"
  kReply,           // "reply"
  kResourceRecord,  // "reply"."resource_record"
  kEntry,           // an element of that list
  kIP,
  kHost,
  kRecordID,
  kCode,    // kept, whatever JSON type it has
  kDetail,  // kept, whatever JSON type it has
  kType,
  kValue,
  kTTL,
};

bool is_text(Slot s) { return s == Slot::kIP || s == Slot::kHost || s == Slot::kRecordID; }
bool is_extra(Slot s) {
  return s == Slot::kCode || s == Slot::kDetail || s == Slot::kType || s == Slot::kValue ||
         s == Slot::kTTL;
}
bool is_record(Slot s) {
  return s == Slot::kListReply || s == Slot::kRequest || s == Slot::kReply || s == Slot::kEntry;
}

const char* field_path(Slot s) {
  switch (s) {
    case Slot::kListReply: return "the reply";
    case Slot::kRequest: return "field request";
    case Slot::kReply: return "field reply";
    case Slot::kResourceRecord: return "field reply.resource_record";
    case Slot::kEntry: return "an element of reply.resource_record";
    case Slot::kIP: return "field request.ip";
    case Slot::kHost: return "field reply.resource_record.host";
    case Slot::kRecordID: return "field reply.resource_record.record_id";
    default: return "field";
  }
}

const char* expected_type(Slot s) {
  if (is_text(s)) return "string";
  if (s == Slot::kResourceRecord) return "array";
  return "object";
}

struct Member {
  const char* key;
  Slot slot;
};
constexpr Member kListReplyMembers[] = {{"request", Slot::kRequest}, {"reply", Slot::kReply}};
constexpr Member kRequestMembers[] = {{"ip", Slot::kIP}};
constexpr Member kReplyMembers[] = {
    {"resource_record", Slot::kResourceRecord}, {"code", Slot::kCode}, {"detail", Slot::kDetail}};
constexpr Member kEntryMembers[] = {{"host", Slot::kHost},
                                    {"record_id", Slot::kRecordID},
                                    {"type", Slot::kType},
                                    {"value", Slot::kValue},
                                    {"ttl", Slot::kTTL}};

template <size_t N>
Slot find_member(const Member (&members)[N], std::string_view key) {
  for (const Member& m : members) {
    if (key == m.key) return m.slot;
  }
  for (const Member& m : members) {
    if (json_key_matches(key, m.key)) return m.slot;
  }
  return Slot::kIgnored;
}

// What a syntax error message quotes of the body ("last read: '...'") is cut
// to its last kQuotedBytes bytes, where the offending byte is, after "...".
constexpr size_t kQuotedBytes = 32;

// `what` with the quoted `last_read` masked and then cut to kQuotedBytes, at
// the start of a character, not inside the "<U+001F>" form the reader gives
// a control byte, and not inside a mask. Masking comes first: a cut through
// the key would leave a piece of it that no mask matches.
std::string shorten_last_read(std::string what, std::string_view last_read) {
  const std::string quoted = "; last read: '" + std::string(last_read) + "'";
  const size_t at = what.find(quoted);
  if (at == std::string::npos) return what;
  const std::string shown = mask_hidden_key(std::string(last_read));
  size_t cut = 0;
  if (shown.size() > kQuotedBytes) {
    cut = shown.size() - kQuotedBytes;
    while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) ++cut;
    // A cut inside "<U+000A>" moves to its end.
    const size_t escape = shown.rfind("<U+", cut);
    if (escape != std::string::npos && escape < cut && cut < escape + 8 &&
        escape + 8 <= shown.size()) {
      cut = escape + 8;
    }
    // A cut inside a mask moves to its start, so the mask shows whole.
    for (size_t mask = shown.find(kKeyMask); mask != std::string::npos && mask < cut;
         mask = shown.find(kKeyMask, mask + 1)) {
      if (cut < mask + kKeyMask.size()) cut = mask;
    }
  }
  what.replace(at, quoted.size(),
               std::string("; last read: '") + (cut > 0 ? "..." : "") + shown.substr(cut) + "'");
  return what;
}

// A SAX handler that fills a ListReply. It never stops the parser on a type
// mismatch: the first mismatch is kept and reported only once the whole value
// has proved well formed, so a syntax error anywhere wins.
class Filler {
 public:
  // Without `with_records`, reply.resource_record is skipped like a member
  // that matches no field.
  Filler(ListReply& reply, bool with_records) : reply_(reply), with_records_(with_records) {}

  std::optional<std::string> type_error;
  bool eof_error = false;
  std::optional<std::string> syntax_error;
  std::optional<std::string> bound_error;  // set when the reading stopped at a bound

  bool null() {
    if (skip_depth_ > 0) return true;
    const Slot slot = take_slot();
    if (slot == Slot::kResourceRecord) reply_.Reply.ResourceRecord.clear();
    if (slot == Slot::kEntry) return add_entry();
    return true;
  }
  bool boolean(bool value) { return scalar("bool", value ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) { return scalar("number", std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar("number", std::to_string(v)); }
  bool number_float(json::number_float_t, const std::string& text) {
    return scalar("number", text);
  }
  bool binary(json::binary_t&) { return true; }

  bool string(std::string& value) {
    if (skip_depth_ > 0) return true;
    const Slot slot = take_slot();
    if (is_text(slot) || is_extra(slot)) {
      // A copy, not a move: the reader's buffer has spare room from its
      // growth steps, which 200,000 entries would keep beside their text.
      *text_field(slot) = std::string(value.data(), value.size());
    } else if (slot != Slot::kIgnored) {
      mismatch("string", slot);
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = take_slot();
    if (slot == Slot::kEntry && !add_entry()) return false;
    if (is_record(slot)) {
      frames_.push_back(slot);
      return true;
    }
    if (is_text(slot) || slot == Slot::kResourceRecord) mismatch("object", slot);
    if (is_extra(slot)) *text_field(slot) = "<object>";
    skip_depth_ = 1;
    return true;
  }
  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    pending_ = member_slot(frames_.back(), key);
    if (pending_ == Slot::kResourceRecord && !with_records_) pending_ = Slot::kIgnored;
    return true;
  }
  bool end_object() { return end_container(); }

  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = take_slot();
    if (slot == Slot::kResourceRecord) {
      reply_.Reply.ResourceRecord.clear();
      frames_.push_back(slot);
      return true;
    }
    if (slot != Slot::kIgnored && !is_extra(slot)) mismatch("array", slot);
    if (is_extra(slot)) *text_field(slot) = "<array>";
    skip_depth_ = 1;
    return true;
  }
  bool end_array() { return end_container(); }

  bool parse_error(std::size_t position, const std::string& last_read,
                   const nlohmann::detail::exception& e) {
    eof_error = position > input_size_;
    std::string what = e.what();
    if (const size_t close = what.find("] "); what.starts_with("[json.exception.") &&
                                                 close != std::string::npos) {
      what.erase(0, close + 2);
    }
    syntax_error = shorten_last_read(std::move(what), last_read);
    return false;
  }

  void set_input_size(size_t n) { input_size_ = n; }

 private:
  // A new entry of the list, unless the list is full: then the reading stops.
  bool add_entry() {
    std::vector<RecordEntry>& entries = reply_.Reply.ResourceRecord;
    if (entries.size() == kMaxListEntries) {
      bound_error = "reply.resource_record holds more than " + std::to_string(kMaxListEntries) +
                    " entries";
      return false;
    }
    entries.emplace_back();
    return true;
  }

  // The slot of the value that begins now; a record's pending member is used up.
  Slot take_slot() {
    if (frames_.empty()) return Slot::kListReply;
    const Slot top = frames_.back();
    if (top == Slot::kResourceRecord) return Slot::kEntry;
    const Slot slot = pending_;
    pending_ = Slot::kIgnored;
    return slot;
  }

  static Slot member_slot(Slot record, std::string_view key) {
    switch (record) {
      case Slot::kListReply: return find_member(kListReplyMembers, key);
      case Slot::kRequest: return find_member(kRequestMembers, key);
      case Slot::kReply: return find_member(kReplyMembers, key);
      case Slot::kEntry: return find_member(kEntryMembers, key);
      default: return Slot::kIgnored;
    }
  }

  std::optional<std::string>* optional_field(Slot slot) {
    switch (slot) {
      case Slot::kCode: return &reply_.Reply.Code;
      case Slot::kDetail: return &reply_.Reply.Detail;
      case Slot::kType: return &reply_.Reply.ResourceRecord.back().Type;
      case Slot::kValue: return &reply_.Reply.ResourceRecord.back().Value;
      default: return &reply_.Reply.ResourceRecord.back().TTL;
    }
  }

  // The text a string fills. Extras are created on first use.
  std::string* text_field(Slot slot) {
    switch (slot) {
      case Slot::kIP: return &reply_.Request.IP;
      case Slot::kHost: return &reply_.Reply.ResourceRecord.back().Host;
      case Slot::kRecordID: return &reply_.Reply.ResourceRecord.back().RecordID;
      default: {
        auto* field = optional_field(slot);
        if (!*field) field->emplace();
        return &**field;
      }
    }
  }

  bool scalar(const char* json_type, std::string text) {
    if (skip_depth_ > 0) return true;
    const Slot slot = take_slot();
    if (is_extra(slot)) {
      *text_field(slot) = std::move(text);
    } else if (slot != Slot::kIgnored) {
      mismatch(json_type, slot);
    }
    return true;
  }

  void mismatch(const char* json_type, Slot slot) {
    if (type_error) return;
    type_error = std::string("json: cannot unmarshal ") + json_type + " into " + field_path(slot) +
                 " of type " + expected_type(slot);
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  ListReply& reply_;
  const bool with_records_;
  std::vector<Slot> frames_;  // the records and the list being filled
  Slot pending_ = Slot::kIgnored;
  size_t skip_depth_ = 0;  // > 0 while inside a value that fills nothing
  size_t input_size_ = 0;
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader counts lines and columns from the first byte it was given; the
// blanks before the value, which it was not given, come in front of that.
std::string counting_blanks(std::string what, std::string_view blanks) {
  static constexpr std::string_view kLine = " at line ", kColumn = ", column ";
  const size_t line_at = what.find(kLine);
  if (blanks.empty() || line_at == std::string::npos) return what;
  const size_t line_from = line_at + kLine.size();
  const size_t line_to = what.find_first_not_of("0123456789", line_from);
  if (line_to == std::string::npos || what.compare(line_to, kColumn.size(), kColumn) != 0) {
    return what;
  }
  const size_t column_from = line_to + kColumn.size();
  const size_t column_to = what.find_first_not_of("0123456789", column_from);
  const size_t line = std::stoul(what.substr(line_from, line_to - line_from));
  size_t column = std::stoul(what.substr(column_from, column_to - column_from));
  const size_t newlines = static_cast<size_t>(std::count(blanks.begin(), blanks.end(), '\n'));
  if (line == 1) column += blanks.size() - (blanks.rfind('\n') + 1);
  what.replace(line_from, column_to - line_from,
               std::to_string(line + newlines) + std::string(kColumn) + std::to_string(column));
  return what;
}

// Lower-cases an ASCII letter and maps the two non-ASCII letters that fold to
// ASCII ones (U+017F long s, U+212A Kelvin sign).
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x17f) return 's';
  if (c == 0x212a) return 'k';
  return c;
}

}  // namespace

bool json_key_matches(std::string_view json_key, std::string_view field_key) {
  while (!json_key.empty() && !field_key.empty()) {
    Utf8Char a = decode_utf8(json_key);
    Utf8Char b = decode_utf8(field_key);
    if (a.length == 0 || b.length == 0) {
      if (json_key[0] != field_key[0]) return false;
      a = b = {static_cast<unsigned char>(json_key[0]), 1};
    }
    if (fold(a.code) != fold(b.code)) return false;
    json_key.remove_prefix(a.length);
    field_key.remove_prefix(b.length);
  }
  return json_key.empty() && field_key.empty();
}

namespace {

ListReplyReading read_reply(std::string_view body, bool with_records) {
  ListReplyReading reading;
  size_t start = 0;
  while (start < body.size() && is_json_blank(body[start])) ++start;
  if (start == body.size()) {
    reading.error = "EOF";
    return reading;
  }
  if (body.substr(start).starts_with("\xEF\xBB\xBF")) {
    reading.error = "invalid character '\\ufeff' looking for beginning of value";
    return reading;
  }
  // The reader gets the text from the value on: blanks in front of it would
  // be held, and quoted in an error message, with the first token.
  const std::string_view blanks = body.substr(0, start);
  const std::string_view text = body.substr(start);
  Filler filler(reading.reply, with_records);
  filler.set_input_size(text.size());
  TokenBoundedInput input(text, kMaxTokenBytes);
  json::sax_parse(input.begin(), input.end(), &filler, json::input_format_t::json,
                  /*strict=*/false);
  if (input.exceeded()) {
    reading.error = "a JSON token, or the text between two, is longer than " +
                    std::to_string(kMaxTokenBytes >> 20) + " MiB";
    return reading;
  }
  if (filler.bound_error) {
    reading.error = std::move(filler.bound_error);
    return reading;
  }
  if (filler.syntax_error) {
    reading.error = filler.eof_error ? std::string("unexpected EOF")
                                     : counting_blanks(*filler.syntax_error, blanks);
    return reading;
  }
  reading.well_formed = true;
  reading.error = std::move(filler.type_error);
  return reading;
}

}  // namespace

ListReplyReading read_list_reply(std::string_view body) { return read_reply(body, true); }

ListReplyReading read_verdict(std::string_view body) { return read_reply(body, false); }

ListReply decode_list_reply(std::string_view body) {
  ListReplyReading reading = read_list_reply(body);
  if (reading.error) fatal_stop(*reading.error);
  return std::move(reading.reply);
}

}  // namespace dnspin
