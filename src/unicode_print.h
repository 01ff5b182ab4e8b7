#pragma once

namespace dnspin {

// True for the code points shown as they are inside a quoted text: letters,
// marks, numbers, punctuation, symbols and the ASCII blank.
bool is_printable(char32_t c);

}  // namespace dnspin
