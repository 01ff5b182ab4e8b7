#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace dnspin {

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

}  // namespace dnspin
