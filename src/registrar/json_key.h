#pragma once

#include <string_view>

namespace dnspin {

// True when `json_key` names `field_key`: equal, or equal when ASCII letters
// are compared without case, with U+017F matching 's' and U+212A 'k'. Bytes
// that are no valid UTF-8 match only themselves.
bool json_key_matches(std::string_view json_key, std::string_view field_key);

}  // namespace dnspin
