#include "registrar/json_key.h"

#include "quote.h"

namespace dnspin {
namespace {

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

}  // namespace dnspin
