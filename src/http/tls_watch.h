#pragma once

#include <openssl/types.h>

#include <chrono>
#include <optional>

namespace dnspin {

// What the TLS layer tells during one hop of a request: when a handshake
// began and whether it ended, for the handshake bound; the connection the
// hop's request went out on and the application protocol that ALPN settled
// on it, which alone says whether the reply is HTTP/2 (a status line can
// claim any version); and whether the server ended that connection with its
// close_notify, which alone shows that a body read up to the connection's
// end is whole.
struct TlsWatch {
  std::optional<std::chrono::steady_clock::time_point> started;
  bool done = false;
  bool timed_out = false;
  const void* request_ssl = nullptr;  // the request's connection, once the request goes out
  bool request_h2 = false;            // ALPN settled on h2 for that connection
  bool close_notify = false;          // read on that connection
  const char* failure = nullptr;      // set when a TLS callback failed

  // Forgets the last hop's connection and handshake.
  void start_hop() {
    started.reset();
    done = false;
    timed_out = false;
    request_ssl = nullptr;
    request_h2 = false;
    close_notify = false;
    failure = nullptr;
  }
  // True once a handshake has taken longer than `bound` without ending.
  bool overdue(std::chrono::steady_clock::duration bound) const {
    return started && !done && std::chrono::steady_clock::now() - *started > bound;
  }
};

// Has `ctx` report its handshakes and alerts to `watch`, which must outlive
// every connection the context makes. False when OpenSSL has no room for it.
bool watch_tls_context(SSL_CTX* ctx, TlsWatch& watch);

// True when ALPN settled on h2 for `ssl`, an OpenSSL SSL: on a reused
// connection too, which keeps what its handshake settled.
bool alpn_settled_on_h2(const void* ssl);

}  // namespace dnspin
