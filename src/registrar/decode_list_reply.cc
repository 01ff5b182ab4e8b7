#include "registrar/decode_list_reply.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "http/bounds.h"
#include "registrar/json_error_text.h"
#include "registrar/list_reply_fields.h"
#include "registrar/token_bounded_input.h"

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

// The row of kListReplyFields that the next value fills.
using Slot = int;
constexpr Slot kIgnored = kNoField;  // a member that matches no field

const ListReplyField& field(Slot slot) { return kListReplyFields[slot]; }
FieldShape shape(Slot slot) { return field(slot).shape; }
bool holds_text(Slot slot) {
  return slot != kIgnored && (shape(slot) == FieldShape::kText || shape(slot) == FieldShape::kKept);
}
bool is_kept(Slot slot) { return slot != kIgnored && shape(slot) == FieldShape::kKept; }
bool is_object(Slot slot) { return slot != kIgnored && shape(slot) == FieldShape::kObject; }
bool is_list(Slot slot) { return slot != kIgnored && shape(slot) == FieldShape::kList; }
// An entry: the element of a list.
bool is_element(Slot slot) {
  return slot != kIgnored && field(slot).parent != kNoField && is_list(field(slot).parent);
}

const char* expected_type(Slot slot) {
  switch (shape(slot)) {
    case FieldShape::kText: return "string";
    case FieldShape::kList: return "array";
    case FieldShape::kObject:
    case FieldShape::kKept: break;  // a kept field takes any type
  }
  return "object";
}

// A SAX handler that fills a ListReply by kListReplyFields. It never stops
// the parser on a type mismatch: the first mismatch is kept and reported only
// once the whole value has proved well formed, so a syntax error anywhere
// wins.
class Filler {
 public:
  // Without `with_records`, a list is skipped like a member that matches no
  // field. `leading_blanks` stood in the body before the text the reader is
  // given, of `input_size` bytes.
  Filler(ListReply& reply, bool with_records, std::string_view leading_blanks, size_t input_size)
      : reply_(reply),
        with_records_(with_records),
        leading_blanks_(leading_blanks),
        input_size_(input_size) {}

  std::optional<std::string> type_error;
  std::optional<std::string> syntax_error;
  std::optional<std::string> bound_error;  // set when the reading stopped at a bound

  bool null() {
    if (skip_depth_ > 0) return true;
    const Slot slot = take_slot();
    if (is_list(slot)) field(slot).entries_at(reply_).clear();
    if (is_element(slot)) return add_entry(slot);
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
    if (holds_text(slot)) {
      // A copy, not a move: the reader's buffer has spare room from its
      // growth steps, which 200,000 entries would keep beside their text.
      field(slot).text_at(reply_) = std::string(value.data(), value.size());
      if (slot == kCodeField) reply_.Reply.CodeIsText = true;
    } else if (slot != kIgnored) {
      mismatch("string", slot);
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot slot = take_slot();
    if (is_list(slot)) {
      // One object in place of the list: the list of that one entry, as
      // the registrar lists a domain that holds a single record.
      field(slot).entries_at(reply_).clear();
      frames_.push_back(slot);
      lone_entries_.push_back(frames_.size());
      slot = element_field(slot);
    }
    if (is_element(slot) && !add_entry(slot)) return false;
    if (is_object(slot)) {
      frames_.push_back(slot);
      return true;
    }
    return skip_container(slot, "object");
  }
  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    pending_ = member_field(frames_.back(), key);
    if (is_list(pending_) && !with_records_) pending_ = kIgnored;
    return true;
  }
  bool end_object() {
    if (skip_depth_ == 0 && !lone_entries_.empty() && lone_entries_.back() == frames_.size() - 1) {
      lone_entries_.pop_back();
      frames_.pop_back();  // the entry; the list it stood for goes below
    }
    return end_container();
  }

  bool start_array(std::size_t) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    const Slot slot = take_slot();
    if (is_list(slot)) {
      field(slot).entries_at(reply_).clear();
      frames_.push_back(slot);
      return true;
    }
    return skip_container(slot, "array");
  }
  bool end_array() { return end_container(); }

  bool parse_error(std::size_t position, const std::string& last_read,
                   const nlohmann::detail::exception& e) {
    syntax_error = position > input_size_ ? "unexpected EOF"
                                          : syntax_error_text(e.what(), last_read, leading_blanks_);
    return false;
  }

 private:
  // A new entry of the list that `element` is the element of, unless the
  // list is full: then the reading stops.
  bool add_entry(Slot element) {
    std::vector<RecordEntry>& entries = field(field(element).parent).entries_at(reply_);
    if (entries.size() == kMaxListEntries) {
      bound_error =
          "reply.resource_record holds more than " + std::to_string(kMaxListEntries) + " entries";
      return false;
    }
    entries.emplace_back();
    return true;
  }

  // The slot of the value that begins now; an object's pending member is used up.
  Slot take_slot() {
    if (frames_.empty()) return kBodyField;
    const Slot top = frames_.back();
    if (is_list(top)) return element_field(top);
    const Slot slot = pending_;
    pending_ = kIgnored;
    return slot;
  }

  bool scalar(const char* json_type, std::string text) {
    if (skip_depth_ > 0) return true;
    const Slot slot = take_slot();
    if (is_kept(slot)) {
      field(slot).text_at(reply_) = std::move(text);
      if (slot == kCodeField) reply_.Reply.CodeIsText = false;
    } else if (slot != kIgnored) {
      mismatch(json_type, slot);
    }
    return true;
  }

  void mismatch(const char* json_type, Slot slot) {
    if (type_error) return;
    type_error = std::string("json: cannot unmarshal ") + json_type + " into " +
                 std::string(field(slot).path) + " of type " + expected_type(slot);
  }

  // An object or an array that fills nothing below it: a kept text field
  // records its kind, any other field that wants something else fails, and
  // what it holds is skipped.
  bool skip_container(Slot slot, const char* json_type) {
    if (is_kept(slot)) {
      field(slot).text_at(reply_) = std::string("<") + json_type + ">";
    } else if (slot != kIgnored) {
      mismatch(json_type, slot);
    }
    skip_depth_ = 1;
    return true;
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
  const std::string_view leading_blanks_;
  const size_t input_size_;
  std::vector<Slot> frames_;  // the objects and the list being filled
  // For each list given as one object, the depth of frames_ below the
  // object's own frame, which holds the list.
  std::vector<size_t> lone_entries_;
  Slot pending_ = kIgnored;
  size_t skip_depth_ = 0;  // > 0 while inside a value that fills nothing
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
  Filler filler(reading.reply, with_records, blanks, text.size());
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
    reading.error = std::move(filler.syntax_error);
    return reading;
  }
  reading.well_formed = true;
  reading.error = std::move(filler.type_error);
  return reading;
}

}  // namespace

ListReplyReading read_list_reply(std::string_view body) { return read_reply(body, true); }

ListReplyReading read_verdict(std::string_view body) { return read_reply(body, false); }

std::variant<ListReply, std::string> decode_list_reply(std::string_view body) {
  ListReplyReading reading = read_list_reply(body);
  if (reading.error) return std::move(*reading.error);
  return std::move(reading.reply);
}

}  // namespace dnspin
