#pragma once

#include <string>
#include <string_view>

namespace dnspin {

// `text` with ASCII letters in lower case, as host names and schemes compare.
inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when `url` holds a control byte, which no URL may: such a URL is
// refused before anything is sent.
inline bool has_control_byte(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace dnspin
