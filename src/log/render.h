#pragma once

#include <concepts>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dnspin {

// A record as the log shows it: a text, a list, or named fields in
// declaration order. Types that appear in the log convert themselves to this.
struct RecordField;
struct RecordValue {
  enum class Kind { kText, kRecord, kList };
  Kind kind = Kind::kText;
  std::string text;                 // kText
  std::vector<RecordField> fields;  // kRecord
  std::vector<RecordValue> items;   // kList
};
struct RecordField {
  std::string name;
  RecordValue value;
};

// An error that may be absent; an absent one renders as "<nil>".
struct ErrorValue {
  std::optional<std::string> message;
};

// A record that renders itself, for types whose tree of RecordValues would
// cost several times their own size: `append` adds `object` to `out` as "%v"
// shows it, or as "%+v" does when `with_names` is set.
struct RecordRef {
  const void* object;
  void (*append)(std::string& out, const void* object, bool with_names);
};

// One value for a format verb. It refers to the caller's data, so it must not
// outlive the statement that builds it.
class LogValue {
 public:
  LogValue(std::string_view text) : value_(text) {}
  LogValue(const std::string& text) : value_(std::string_view(text)) {}
  LogValue(const char* text) : value_(std::string_view(text)) {}
  template <std::integral Int>
  LogValue(Int number) : value_(static_cast<long long>(number)) {}
  LogValue(const ErrorValue& error) : value_(&error) {}
  LogValue(const RecordValue& record) : value_(&record) {}
  LogValue(RecordRef record) : value_(record) {}

  // Appends this value as verb `verb` ('s', 'd' or 'v'; `plus` for "%+v").
  void render(std::string& out, char verb, bool plus) const;

  // The text itself when this value is a text (which every verb shows as it
  // is), else null.
  const std::string_view* text() const { return std::get_if<std::string_view>(&value_); }

 private:
  std::variant<std::string_view, long long, const ErrorValue*, const RecordValue*, RecordRef>
      value_;
};

// Expands the verbs "%s", "%d", "%v" and "%+v" of `format` with `values` in
// order, and "%%" to one percent sign; every other byte is copied unchanged.
// Values are inserted as they are: a value holding a '%' is not expanded.
// A verb without a value left renders as "%!verb(MISSING)".
std::string render_message(std::string_view format, std::initializer_list<LogValue> values);

// A message cut into parts whose concatenation is what render_message()
// returns for the same format and values. The format's literal runs and the
// text values are referred to where they are, not copied, so an entry that
// carries a whole reply body never holds a second copy of it; numbers,
// errors and records are rendered into `made`. The parts refer to the format,
// the values and `made`: they must not outlive the statement that built them
// (moving the whole object keeps them valid; copying it does not).
struct MessageParts {
  std::vector<std::string_view> parts;
  std::deque<std::string> made;

  MessageParts() = default;
  MessageParts(MessageParts&&) = default;
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;

  size_t size() const;  // of the concatenation
  std::string joined() const;
};
MessageParts render_message_parts(std::string_view format, std::initializer_list<LogValue> values);

// Renders a record with field names, as "%+v" does:
// {Name:value Other:{Inner:x} List:[{A:1} {A:2}]}.
void render_record(std::string& out, const RecordValue& record, bool with_names);

}  // namespace dnspin
