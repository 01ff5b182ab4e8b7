#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace dnspin {

// The certificates a TLS context trusts, read once for the client: those of
// SSL_CERT_FILE and SSL_CERT_DIR when either is set, as OpenSSL reads them;
// otherwise the system's store, the first of OpenSSL's default directory and
// file and the places other systems keep it (tls_trust.cc) that holds
// certificates. A hashed directory is searched lazily, certificate by
// certificate, by each context; a bundle file, parsed whole at a cost far
// above the handshake's, is read here, once, for every context.
class TrustStore {
 public:
  // Finds and reads the store. A file or directory that the environment
  // names (a variable set to the empty text names the path "") and that
  // cannot be loaded is a failure, returned as its text:
  //   trust file "/x/ca.pem" named by SSL_CERT_FILE cannot be loaded: No such file or directory
  // SSL_CERT_DIR may list directories separated by ':'; each one must be
  // a directory that can be searched. With neither variable set, a system
  // store that is nowhere is a failure too. With SSL_CERT_FILE alone,
  // OpenSSL's default directory is searched as well, if it holds
  // certificates.
  std::optional<std::string> load();

  // Makes `ctx` trust the store: the bundle file's certificates and CRLs,
  // and the directory to search.
  void apply(SSL_CTX* ctx) const;

 private:
  struct StoreFree {
    void operator()(X509_STORE* store) const;
  };
  // Reads the bundle file `path`; false, with nothing kept, if it holds no
  // certificate or cannot be read.
  bool load_bundle(const char* path);
  // Takes the directory or file `path` when it holds certificates.
  bool take(const char* path, bool directory);
  std::optional<std::string> load_system();

  std::unique_ptr<X509_STORE, StoreFree> bundle_;  // what the bundle file holds, once read
  std::optional<std::string> directories_;         // the hashed directories to search
};

}  // namespace dnspin
