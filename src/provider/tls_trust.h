#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace dnspin {

// What the TLS layer tells during one hop of a request: when a handshake
// began and whether it ended, for the handshake bound; the application
// protocol the server picked, which stays from hop to hop, since a reused
// connection has no new handshake; and whether the server ended the
// connection with its close_notify, which alone shows that a body read up to
// the connection's end is whole.
struct TlsWatch {
  std::optional<std::chrono::steady_clock::time_point> started;
  bool done = false;
  bool timed_out = false;
  std::string alpn;                   // "h2", "http/1.1" or empty
  bool close_notify = false;          // read on the connection of this hop's request
  const void* request_ssl = nullptr;  // that connection's SSL, once the request goes out
  const char* failure = nullptr;      // set when a TLS callback failed

  // Forgets the last hop's handshake, keeping the protocol.
  void start_hop() {
    started.reset();
    done = false;
    timed_out = false;
    close_notify = false;
    request_ssl = nullptr;
    failure = nullptr;
  }
  // True once a handshake has taken longer than `bound` without ending.
  bool overdue(std::chrono::steady_clock::duration bound) const {
    return started && !done && std::chrono::steady_clock::now() - *started > bound;
  }
};

// libcurl's CURLOPT_SSL_CTX_FUNCTION, with a TlsWatch as its user
// pointer. Makes the context trust OpenSSL's default store: the hashed
// directory is searched lazily, certificate by certificate; the bundle file,
// parsed whole at a cost far above the handshake's, is loaded only when
// SSL_CERT_FILE names it or no usable directory exists. SSL_CERT_FILE and
// SSL_CERT_DIR apply. It also has the context report its handshakes to the
// watch, which must outlive every connection the context makes.
CURLcode on_tls_context(CURL* handle, void* ssl_ctx, void* watch);

}  // namespace dnspin
