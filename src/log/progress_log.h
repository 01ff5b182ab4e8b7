#pragma once

#include <ctime>
#include <initializer_list>
#include <string_view>

#include "log/key_mask.h"
#include "log/render.h"

namespace dnspin {

// Writes one entry to standard error: the local date and time, a blank, the
// message formed from `format` and `values` with the hidden key masked, and
// a newline unless the message already ends with one. A failed write is not
// reported; a write to a pipe without reader raises SIGPIPE as usual.
void log_progress(std::string_view format, std::initializer_list<LogValue> values);

// Hands the entry for `message` made at `local` to `out` in pieces:
// "YYYY/MM/DD HH:MM:SS ", the message with the hidden key masked
// (mask_hidden_key), and "\n" unless the masked message ends with one. The
// pieces refer to the message's parts, to kKeyMask, and to the stamp and
// the newline, which live until `out` returns.
void format_entry(const std::tm& local, const MessageParts& message, const MaskedText& out);

}  // namespace dnspin
