#pragma once

#include <chrono>
#include <cstddef>

namespace dnspin {

// Bounds that keep an unattended pass from hanging or filling memory.
// libcurl's connection phase (CURLOPT_CONNECTTIMEOUT_MS), which its manual
// counts as complete when the TCP and TLS handshakes are done: the name
// lookup, the TCP connect (to the proxy, and its CONNECT tunnel, when there
// is one) and the TLS handshake. The handshake has its own, shorter bound
// below; a request on a reused connection has no connection phase.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// The TLS handshake, and a whole request with its redirects and body. The
// tests build a second program with shorter ones; the shipped one has these.
#ifndef DNSPIN_HANDSHAKE_TIMEOUT_SECONDS
#define DNSPIN_HANDSHAKE_TIMEOUT_SECONDS 10
#endif
inline constexpr std::chrono::seconds kHandshakeTimeout{DNSPIN_HANDSHAKE_TIMEOUT_SECONDS};
#ifndef DNSPIN_REQUEST_TIMEOUT_SECONDS
#define DNSPIN_REQUEST_TIMEOUT_SECONDS 60
#endif
inline constexpr std::chrono::seconds kRequestTimeout{DNSPIN_REQUEST_TIMEOUT_SECONDS};
inline constexpr std::chrono::seconds kKeepAlivePeriod{30};
inline constexpr std::chrono::seconds kIdleConnectionTimeout{90};
// The pool keeps the connection used last and no other, so the one that the
// client checks for a close by the server is the only one a request can
// reuse: an older connection the server has closed meanwhile is never picked.
inline constexpr long kMaxIdleConnections = 1;
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;  // after gzip is undone
// What decoding the list reply holds, so that no body within kMaxBodyBytes
// takes more than some 256 MiB: the entries of reply.resource_record, and
// the bytes the JSON reader holds at once (one string, number or literal,
// with what follows it up to the next).
inline constexpr std::size_t kMaxListEntries = 200'000;
inline constexpr std::size_t kMaxTokenBytes = 1u << 20;
inline constexpr int kMaxRedirects = 9;  // followed; the tenth fails

}  // namespace dnspin
