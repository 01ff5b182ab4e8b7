#pragma once

#include <string>
#include <string_view>

namespace dnspin {

// Returns `text` between double quotes, in the escaped form used by the
// usage text's default notes and by transport failure messages:
//   - '"' and '\' get a backslash in front;
//   - printable characters (non-ASCII ones included) stand unchanged;
//   - \a \b \f \n \r \t \v for those seven controls;
//   - other controls (below 0x20, and 0x7f) as \xHH;
//   - other non-printable characters as \uHHHH, or \UHHHHHHHH above U+FFFF;
//   - each byte that is not part of valid UTF-8 as \xHH.
// Hex digits are lower case.
std::string quote(std::string_view text);

// The same escaped form without the surrounding quotes.
std::string quote_inner(std::string_view text);

// Decodes one UTF-8 sequence at the start of `s` (which must not be empty).
// Returns the code point and its length in bytes; an invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF yields
// length 0.
struct Utf8Char {
  char32_t code;
  int length;
};
Utf8Char decode_utf8(std::string_view s);

}  // namespace dnspin
