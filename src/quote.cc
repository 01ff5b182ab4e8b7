/*
 * Escapes text one UTF-8 character at a time: quote_inner has decode_utf8 read the front of what
 * remains, copies or escapes that character and drops its bytes, until nothing is left. A length
 * of 0 from the decoder marks a byte to escape by itself.
 */
#include "quote.h"

#include "text.h"
#include "unicode_print.h"

namespace dnspin {
namespace {

void append_hex(std::string& out, char prefix, unsigned long value, int digits) {
  out += '\\';
  out += prefix;
  // Highest digit first, with leading zeros: 0x1b in 2 digits takes shifts 4 and 0 and gives 1b.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigitsLower[(value >> shift) & 0xf];
}

}  // namespace

Utf8Char decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int length;
  char32_t code;
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, code = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, code = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < static_cast<size_t>(length)) return {0, 0};
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (b & 0x3f);
  }
  // `min` catches overlong forms: E0 80 AF passes the loop with code 0x2f, below 0x800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, 0};
  return {code, length};
}

std::string quote_inner(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    // Only one byte goes, so decoding resumes at the next: E2 82 before an A gives \xe2\x82A.
    if (c.length == 0) {
      append_hex(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = text.substr(0, c.length);
    text.remove_prefix(c.length);
    if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += bytes;
    } else if (is_printable(c.code)) {
      out += bytes;
    } else {
      switch (c.code) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c.code < 0x20 || c.code == 0x7f) {
            append_hex(out, 'x', c.code, 2);
          } else if (c.code <= 0xffff) {
            append_hex(out, 'u', c.code, 4);
          } else {
            append_hex(out, 'U', c.code, 8);
          }
      }
    }
  }
  return out;
}

std::string quote(std::string_view text) { return '"' + quote_inner(text) + '"'; }

}  // namespace dnspin
