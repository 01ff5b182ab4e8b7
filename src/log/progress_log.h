#pragma once

#include <ctime>
#include <initializer_list>
#include <string_view>

#include "log/render.h"

namespace dnspin {

// Writes one entry to standard error: the local date and time, a blank, the
// message formed from `format` and `values` with the hidden key masked, and
// a newline unless the message already ends with one. A failed write is not
// reported; a write to a pipe without reader raises SIGPIPE as usual.
void log_progress(std::string_view format, std::initializer_list<LogValue> values);

// The entry for `message` made at `local`, "YYYY/MM/DD HH:MM:SS message\n"
// with the hidden key masked, as parts: the stamp, the message's parts and
// the newline unless the message ends with one.
MessageParts format_entry(const std::tm& local, MessageParts message);

}  // namespace dnspin
