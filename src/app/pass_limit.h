#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace dnspin {

// The hard limit on the whole process, counted from its start. Each request
// has its own bounds (kRequestTimeout and the rest), but some waits lie
// outside them: a name lookup whose resolver never answers, a write to a
// stderr pipe that nobody reads. Under cron with `flock -n`, one run stuck
// like that makes every later run skip. The limit lies beyond the two
// requests' bounds together, so it only ends a pass stuck elsewhere.
// The tests build a second program with a shorter one.
#ifndef DNSPIN_PASS_LIMIT_SECONDS
#define DNSPIN_PASS_LIMIT_SECONDS 150
#endif
inline constexpr std::chrono::seconds kPassLimit{DNSPIN_PASS_LIMIT_SECONDS};

// Ends the process `limit` from now, whatever it is doing then: from a
// signal handler, "panic: pass stopped at its hard limit of N s" goes to
// standard error only if standard error takes it at once (a full pipe or one
// without a reader gets nothing), and the process exits with status 2. The
// held replies are not released first; the exit closes them. Called once, at
// the start. Returns the failure's text when no timer can be set up.
std::optional<std::string> arm_pass_limit(std::chrono::seconds limit);

}  // namespace dnspin
