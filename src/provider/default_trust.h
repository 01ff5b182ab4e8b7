#pragma once

#include <openssl/x509.h>

#include <mutex>
#include <string>

namespace dnspin {

// What OpenSSL's defaults name as trusted: SSL_CERT_FILE and SSL_CERT_DIR,
// else the compiled-in file and directory. The hashed directory is looked up
// lazily, certificate by certificate; a file is parsed whole, which for a
// bundle costs far more than the handshake, so the file is used only when
// SSL_CERT_FILE names it or no usable directory exists.
//
// The file is parsed once, by prepare(), which may run on another thread
// ahead of the first handshake (TlsWarmUp calls it while the connection is
// set up); apply() then only adds what was parsed to a context's store.
class DefaultTrust {
 public:
  // Reads the environment.
  DefaultTrust();
  ~DefaultTrust();
  DefaultTrust(const DefaultTrust&) = delete;
  DefaultTrust& operator=(const DefaultTrust&) = delete;

  // Finds out whether the directory is usable and parses the file if it is
  // to be used. Done once; a caller that comes while another thread does it
  // waits for that thread.
  void prepare();

  // Makes `store` trust what the defaults name, as X509_STORE_load_file()
  // and X509_STORE_load_path() would: the file's certificates and CRLs in
  // the order the file has them, then the directory. Calls prepare() first.
  // Leaves no error queued.
  void apply(X509_STORE* store);

 private:
  void load();

  const char* file_env_;
  const char* dir_env_;
  std::string file_;
  std::string dir_;
  std::once_flag once_;
  bool use_dir_ = false;
  STACK_OF(X509_INFO)* file_items_ = nullptr;  // null when the file is not used or unreadable
};

}  // namespace dnspin
