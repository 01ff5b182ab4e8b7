#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Small byte-text helpers that every layer uses: ASCII case folding, trimming,
// hex digits and the form in which a URL goes on the wire.

namespace dnspin {

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";

// `c` with an ASCII capital letter turned into its small letter; any other
// byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The value of the hex digit `c` in either case, or -1 when it is none.
constexpr int hex_digit_value(char c) {
  const char lower = ascii_lower(c);
  if (lower >= '0' && lower <= '9') return lower - '0';
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// `text` with ASCII letters in lower case, as host names and schemes compare.
inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when `a` and `b` are the same bytes but for the case of ASCII letters.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

// `s` without the bytes of `blanks` at either end.
inline std::string_view trim(std::string_view s, std::string_view blanks) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The form of `url` that goes on the wire: a blank cannot stand in a request
// line, so each is written %20. The key mask looks for the key in this form
// too, so both use this one function.
inline std::string url_wire_form(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// True when `url` holds a control byte, which no URL may: such a URL is
// refused before anything is sent.
inline bool has_control_byte(std::string_view url) {
  return std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace dnspin
