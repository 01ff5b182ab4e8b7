#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <chrono>
#include <memory>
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

// The certificates a TLS context trusts: OpenSSL's default store, as
// SSL_CERT_FILE and SSL_CERT_DIR name it, read once for the client. The
// hashed directory is searched lazily, certificate by certificate, by each
// context; the bundle file, parsed whole at a cost far above the
// handshake's, is read only when SSL_CERT_FILE names it or no usable
// directory exists, and is read here, once, for every context.
class TrustStore {
 public:
  // Finds and reads the store. A file or directory that the environment
  // names (a variable set to the empty text names the path "") and that
  // cannot be loaded is a failure, returned as its text:
  //   trust file "/x/ca.pem" named by SSL_CERT_FILE cannot be loaded: No such file or directory
  // SSL_CERT_DIR may list directories separated by ':'; each one must be
  // a directory that can be searched. OpenSSL's own default file or
  // directory that cannot be loaded is no failure: the store goes without it.
  std::optional<std::string> load();

  // Makes `ctx` trust the store: the bundle file's certificates and CRLs,
  // and the directory to search.
  void apply(SSL_CTX* ctx) const;

 private:
  struct StoreFree {
    void operator()(X509_STORE* store) const;
  };
  std::unique_ptr<X509_STORE, StoreFree> bundle_;  // what the bundle file holds, once read
  std::optional<std::string> directories_;         // the hashed directories to search
};

// Sets up a new TLS context of libcurl's, for CURLOPT_SSL_CTX_FUNCTION: it
// trusts `trust` and reports its handshakes to `watch`; both must outlive
// every connection the context makes. Returns the code libcurl ends the
// transfer with, CURLE_OK when the context is ready.
CURLcode prepare_tls_context(void* ssl_ctx, const TrustStore& trust, TlsWatch& watch);

// True when ALPN settled on h2 for `ssl`, an OpenSSL SSL: on a reused
// connection too, which keeps what its handshake settled.
bool alpn_settled_on_h2(const void* ssl);

}  // namespace dnspin
