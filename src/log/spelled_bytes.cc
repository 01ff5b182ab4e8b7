#include "log/spelled_bytes.h"

#include "text.h"

namespace dnspin {
namespace {

// The value of the `digits` hex digits at `at` in `text`, or -1 when there
// are not that many.
long hex_value(std::string_view text, size_t at, size_t digits) {
  if (text.size() < at + digits) return -1;
  long value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

Spelling one_byte(size_t length, long byte) {
  return {static_cast<unsigned char>(length), 1, {static_cast<char>(byte)}};
}

// The UTF-8 bytes of `code`, `length` bytes of text; none for a surrogate or
// a value past U+10FFFF.
bool add_code_point(Spelling* out, size_t& n, size_t length, long code) {
  if (code < 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
  Spelling s{static_cast<unsigned char>(length), 0, {}};
  const auto put = [&](long byte) { s.bytes[s.count++] = static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xc0 | (code >> 6));
    put(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    put(0xe0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3f));
    put(0x80 | (code & 0x3f));
  } else {
    put(0xf0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3f));
    put(0x80 | ((code >> 6) & 0x3f));
    put(0x80 | (code & 0x3f));
  }
  out[n++] = s;
  return true;
}

// The byte that the one-letter escape "\<letter>" stands for, or -1.
long letter_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    default: break;
  }
  switch (ascii_lower(letter)) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return -1;
  }
}

// The escapes of a backslash at the start of `text`, added to `out`.
void add_escapes(std::string_view text, Spelling* out, size_t& n) {
  if (text.size() < 2) return;
  if (const long byte = letter_escape(text[1]); byte >= 0) {
    out[n++] = one_byte(2, byte);
    return;
  }
  const char letter = ascii_lower(text[1]);
  if (letter == 'x') {
    if (const long byte = hex_value(text, 2, 2); byte >= 0) out[n++] = one_byte(4, byte);
  } else if (letter == 'u') {
    add_code_point(out, n, 6, hex_value(text, 2, 4));
    add_code_point(out, n, 10, hex_value(text, 2, 8));
  }
}

}  // namespace

size_t spellings_at(std::string_view text, Spelling (&out)[kMaxSpellings]) {
  size_t n = 0;
  out[n++] = one_byte(1, static_cast<unsigned char>(text[0]));
  if (text[0] == '+') {
    out[n++] = one_byte(1, ' ');
  } else if (text[0] == '%') {
    if (const long byte = hex_value(text, 1, 2); byte >= 0) out[n++] = one_byte(3, byte);
  } else if (text[0] == '\\') {
    add_escapes(text, out, n);
  }
  return n;
}

}  // namespace dnspin
