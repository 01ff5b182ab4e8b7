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

// An error that may be absent; an absent one renders as "<nil>".
struct ErrorValue {
  std::optional<std::string> message;
};

// A record that renders itself: `append` adds `object` to `out` as "%v" shows
// it, or as "%+v" does (with field names) when `with_names` is set.
struct RecordRef {
  const void* object;
  void (*append)(std::string& out, const void* object, bool with_names);
};

// Where a text in a message comes from, which decides how much of the hidden
// key the mask looks for in it (log/key_mask.h).
enum class Source {
  kOwn,    // made by the program alone: a format's literal, a URL built from
           // the settings, the target host's name
  kReply,  // taken from a reply, in whole or in part: a body, a decoded
           // field, a failure text that quotes what the server sent
};

// A text of the program's own making, for a "%s" verb: the key mask looks in
// it for the whole key only. A text value without this counts as taken from
// a reply.
struct OwnText {
  std::string_view text;
};

// One value for a format verb. It refers to the caller's data, so it must not
// outlive the statement that builds it.
class LogValue {
 public:
  LogValue(std::string_view text) : value_(text) {}
  LogValue(const std::string& text) : value_(std::string_view(text)) {}
  LogValue(const char* text) : value_(std::string_view(text)) {}
  LogValue(OwnText own) : value_(own.text), source_(Source::kOwn) {}
  template <std::integral Int>
  LogValue(Int number) : value_(static_cast<long long>(number)) {}
  LogValue(const ErrorValue& error) : value_(&error) {}
  LogValue(RecordRef record) : value_(record) {}

  // Appends this value as "%s", "%d" and "%v" alike show it; `plus` ("%+v")
  // adds a record's field names.
  void render(std::string& out, bool plus) const;

  // The text itself when this value is a text (which every verb shows as it
  // is), else null.
  const std::string_view* text() const { return std::get_if<std::string_view>(&value_); }

  // Where the value comes from: a text given as OwnText is the program's own,
  // every other value counts as taken from a reply.
  Source source() const { return source_; }

 private:
  std::variant<std::string_view, long long, const ErrorValue*, RecordRef> value_;
  Source source_ = Source::kReply;
};

// A piece of a message and where it comes from.
struct MessagePart {
  std::string_view text;
  Source source;
};

// A message formed from a format and its values, cut into parts. The verbs
// "%s", "%d", "%v" and "%+v" of the format are expanded with the values in
// order, and "%%" to one percent sign; every other byte is copied unchanged.
// Values are inserted as they are: a value holding a '%' is not expanded. A
// verb without a value left renders as "%!verb(MISSING)".
//
// The format's literal runs and the text values are referred to where they
// are, not copied, so a message that carries a whole reply body does not
// hold a second copy of it; numbers, errors and records are rendered into
// `made`. The literal runs and "%!verb(MISSING)" are the program's own
// text; each value comes from where LogValue::source() says.
// The parts refer to the format, the values and `made`: they must not outlive
// the statement that built them (moving the whole object keeps them valid;
// copying it does not).
struct MessageParts {
  std::vector<MessagePart> parts;
  std::deque<std::string> made;

  MessageParts() = default;
  MessageParts(MessageParts&&) = default;
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;

  std::string joined() const;  // the concatenation
};
MessageParts render_message_parts(std::string_view format, std::initializer_list<LogValue> values);

}  // namespace dnspin
