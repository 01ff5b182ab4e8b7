#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log/render.h"

namespace dnspin {

// What stands in an entry or a fatal report where the hidden key stood. It is
// the same for every key, so no character of the key is ever shown.
inline constexpr std::string_view kKeyMask = "[REDACTED]";

// The shortest piece of the key that is masked in text taken from a reply.
inline constexpr size_t kMinKeyPiece = 6;

// Makes `key` the text that no entry and no fatal report shows. The empty
// text hides nothing. Called once, before the first entry.
void set_hidden_key(std::string key);

// Makes `credential` a second text hidden like the whole key, in all the
// same spellings and behind the same mask: the password of the proxy in use,
// which libcurl quotes in some of its messages. Replaces the one set before;
// the empty text hides nothing more.
void set_hidden_credential(std::string credential);

// Where masked text goes, piece by piece, in order.
using MaskedText = std::function<void(std::string_view)>;

// Hands the concatenation of `parts`, masked, to `out`: as pieces of the
// parts themselves, never a copy of one, and kKeyMask in place of each run
// that it masks. What is masked:
//   - every run that spells the whole hidden key, or the whole credential,
//     wherever it stands, across parts too;
//   - in text taken from a reply (Source::kReply), every run that spells
//     kMinKeyPiece or more consecutive bytes of the key, within such text.
// A run may write each byte its own way (log/spelled_bytes.h): as it is,
// percent-encoded or form-encoded as URLs and Locations carry it, escaped as
// quote() or a JSON text gives it, ASCII letters in either case. Runs that
// overlap are masked as one; runs that only meet, each by itself. The text
// is written as it is scanned, so no memory grows with it or with the masks.
// The pieces refer to the parts and to kKeyMask.
void mask_hidden_key(const std::vector<MessagePart>& parts, const MaskedText& out);

// `text` masked as above, as one part from `source`.
std::string mask_hidden_key(std::string_view text, Source source);

}  // namespace dnspin
