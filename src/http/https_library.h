#pragma once

#include <optional>
#include <string>

namespace dnspin {

// Sets up, once for the process and before any HttpsClient is made, what
// libcurl and OpenSSL keep for the whole process. SSLKEYLOGFILE is cleared
// first: libcurl reads it when it starts and would write the TLS session
// secrets to the file it names, which an environment handed down by cron or
// pam_env may set without the user knowing. OpenSSL is told not to free its
// global state from an atexit handler: the exit releases that memory anyway,
// and the handler cost every pass some 0.5 ms; what OpenSSL allocated stays
// reachable from its globals, so leak checkers report none of it as lost.
// Returns the failure's text when libcurl cannot start.
std::optional<std::string> start_https_library();

}  // namespace dnspin
