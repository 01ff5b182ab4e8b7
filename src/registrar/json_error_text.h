#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dnspin {

// What a syntax error message quotes of the body ("last read: '...'") is cut
// to: its last kQuotedBytes bytes, where the offending byte is, after "...".
inline constexpr size_t kQuotedBytes = 32;

// The message for a syntax error that nlohmann's JSON reader reports as
// `what` (its exception's what()), having read `last_read` last, in a value
// that `leading_blanks` stood in front of in the body without being given to
// the reader:
// - a leading exception id ("[json.exception.parse_error.101] ") is removed;
// - the quote "; last read: '<last_read>'" is masked as text from a reply
//   (mask_hidden_key: the key and every piece of it) and then cut to its
//   last kQuotedBytes bytes after "...", the cut moved forward to the start
//   of a character and to the end of a "<U+001F>" form the reader gives a
//   control byte, and back to the start of a mask, so that a mask shows
//   whole. Masking comes first: a cut through the key would leave a piece
//   of it too short for a mask. A message without that quote keeps its
//   text;
// - " at line L, column C" counts from the body's first byte: the newlines
//   among the leading blanks are added to L, and on line 1 the blanks after
//   their last newline to C.
std::string syntax_error_text(std::string what, std::string_view last_read,
                              std::string_view leading_blanks);

}  // namespace dnspin
