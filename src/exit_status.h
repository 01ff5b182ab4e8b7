#pragma once

namespace dnspin {

// The process's exit statuses: a completed pass or a help request, and a
// fatal stop or a command-line (or settings file) error.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 2;

}  // namespace dnspin
