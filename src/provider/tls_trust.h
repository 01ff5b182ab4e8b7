#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace dnspin {

// What the TLS layer tells of the handshakes during one hop of a request:
// when one began and whether it ended, for the handshake bound, and the
// application protocol the server picked. The protocol stays from hop to
// hop, since a reused connection has no new handshake.
struct HandshakeWatch {
  std::optional<std::chrono::steady_clock::time_point> started;
  bool done = false;
  bool timed_out = false;
  std::string alpn;                      // "h2", "http/1.1" or empty
  const char* failure = nullptr;         // set when a TLS callback failed

  // Forgets the last hop's handshake, keeping the protocol.
  void start_hop() {
    started.reset();
    done = false;
    timed_out = false;
    failure = nullptr;
  }
  // True once a handshake has taken longer than `bound` without ending.
  bool overdue(std::chrono::steady_clock::duration bound) const {
    return started && !done && std::chrono::steady_clock::now() - *started > bound;
  }
};

// libcurl's CURLOPT_SSL_CTX_FUNCTION, with a HandshakeWatch as its user
// pointer. Makes the context trust OpenSSL's default store: the hashed
// directory is searched lazily, certificate by certificate; the bundle file,
// parsed whole at a cost far above the handshake's, is loaded only when
// SSL_CERT_FILE names it or no usable directory exists. SSL_CERT_FILE and
// SSL_CERT_DIR apply. It also has the context report its handshakes to the
// watch, which must outlive every connection the context makes.
CURLcode on_tls_context(CURL* handle, void* ssl_ctx, void* watch);

}  // namespace dnspin
