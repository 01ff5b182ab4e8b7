#pragma once

#include <cstddef>
#include <string_view>

namespace dnspin {

// One way a text can write some bytes: its first `length` bytes stand for
// the `count` bytes of `bytes`.
struct Spelling {
  unsigned char length;
  unsigned char count;
  char bytes[4];
};

// The most spellings that can begin at one place, and the longest of them
// ("\UHHHHHHHH").
inline constexpr size_t kMaxSpellings = 4;
inline constexpr size_t kMaxSpellingLength = 10;

// Writes to `out` the spellings that begin at the start of `text` (which
// must not be empty) and returns how many there are:
//   - its first byte as it is;
//   - for "+", a blank, as a form-encoded URL writes it;
//   - "%HH", a percent-encoded byte;
//   - the escapes that quote() and JSON give a byte: \" \\ \/; \a \b \f \n
//     \r \t \v; \xHH; and \uHHHH or \UHHHHHHHH, the UTF-8 bytes of a code
//     point (no surrogate, at most U+10FFFF).
// Escape letters and hex digits count in either case: a text may write a
// byte in any of these, and any ASCII letter in either case, wherever it
// comes from.
size_t spellings_at(std::string_view text, Spelling (&out)[kMaxSpellings]);

}  // namespace dnspin
