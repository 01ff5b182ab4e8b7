#pragma once

#include <string>
#include <string_view>

#include "log/render.h"

namespace dnspin {

// What stands in an entry or a fatal report where the hidden key stood. It is
// the same for every key, so no character of the key is ever shown.
inline constexpr std::string_view kKeyMask = "[REDACTED]";

// Makes `key` the text that no entry and no fatal report shows. The empty
// text hides nothing. Called once, before the first entry.
void set_hidden_key(std::string key);

// Makes `credential` a second text hidden like the key, in all the same
// spellings and behind the same mask: the password of the proxy in use,
// which libcurl quotes in some of its messages. Replaces the one set before;
// the empty text hides nothing more.
void set_hidden_credential(std::string credential);

// Returns `text` with every occurrence of the hidden key (and of the hidden
// credential) replaced by kKeyMask: the key as it is, with its blanks
// written as %20, as they go on the wire, percent-encoded where needed or
// in every byte, or form-encoded, as a Location may carry it; each of these
// also in the escaped form quote() gives it, and each with ASCII letters in
// either case (the key in upper case, hex digits in lower case).
std::string mask_hidden_key(std::string text);

// Masks the hidden key in `message` as mask_hidden_key(std::string) does in
// its concatenation. Only the parts that show a spelling of the key are
// copied (masked); where one runs across the border of two parts, they are
// joined first.
void mask_hidden_key(MessageParts& message);

}  // namespace dnspin
