#pragma once

#include <string_view>
#include <vector>

namespace dnspin {

// The one way to standard error: progress entries, the fatal report, the
// usage text and the command-line and settings-file messages all go through
// here. Each call is one write (continued after a partial write) under a
// lock, so no text is split or mixed with another. Failures are ignored; a
// write to a pipe without reader raises SIGPIPE as usual.
void write_stderr(std::string_view bytes);

// The concatenation of `parts`, written with one writev(), so that the parts
// (a whole reply body among them) are never copied together.
void write_stderr(const std::vector<std::string_view>& parts);

}  // namespace dnspin
