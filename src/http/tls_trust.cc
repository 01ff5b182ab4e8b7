#include "http/tls_trust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "quote.h"

namespace dnspin {
namespace {

// True when `dir` holds at least one hashed certificate link ("1a2b3c4d.0").
bool has_hashed_certificates(const char* dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir), closedir);
  if (!d) return false;
  while (const dirent* e = readdir(d.get())) {
    const size_t n = std::strlen(e->d_name);
    if (n >= 10 && e->d_name[8] == '.' && std::strspn(e->d_name, "0123456789abcdef") == 8) {
      return true;
    }
  }
  return false;
}

// The failure text for the trust `what` ("trust file") at `path`, which the
// environment variable `variable` names.
std::string cannot_load(const char* what, std::string_view path, const char* variable,
                        std::string_view reason) {
  return std::string(what) + " " + quote(path) + " named by " + variable +
         " cannot be loaded: " + std::string(reason);
}

// Why OpenSSL could not load the bundle file `path`, read from its error
// queue: the system's words for a file that cannot be opened, else OpenSSL's
// own ("no certificate or crl found"). A directory opens as a file that
// holds nothing; it is named for what it is.
std::string load_failure(const char* path) {
  struct stat info = {};
  if (::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  const unsigned long first = ERR_peek_error();
  if (first == 0) return "no certificate found";
  if (ERR_SYSTEM_ERROR(first)) return std::strerror(ERR_GET_REASON(first));
  const char* reason = ERR_reason_error_string(first);
  return reason != nullptr ? reason : ERR_error_string(first, nullptr);
}

// Why the directory `path` cannot be searched for certificates, or nothing.
std::optional<std::string> unsearchable(const std::string& path) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
  if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

// The failure text for the first directory of the list `dirs` that cannot be
// searched, or nothing. The entries are separated by ':', and empty ones are
// skipped, as OpenSSL reads the list; a list without any names none.
std::optional<std::string> unsearchable_directory(std::string_view dirs, const char* variable) {
  bool named = false;
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string entry(dirs.substr(at, end - at));
    at = end + 1;
    if (entry.empty()) continue;
    named = true;
    if (std::optional<std::string> why = unsearchable(entry)) {
      return cannot_load("trust directory", entry, variable, *why);
    }
  }
  if (!named) return cannot_load("trust directory", dirs, variable, std::strerror(ENOENT));
  return std::nullopt;
}

// Where the systems that dnspin runs on keep their trust store, after
// OpenSSL's own default directory and file (on Debian and Ubuntu
// /usr/lib/ssl/certs, a link to /etc/ssl/certs): the hashed directories
// first, which cost the handshake a lookup or two, then the bundle files,
// which are parsed whole. A static build needs them: its OpenSSL's defaults
// are the build machine's.
struct SystemTrust {
  const char* path;
  bool directory;  // a directory of hashed links, else a bundle file
};
constexpr SystemTrust kSystemTrust[] = {
    // Debian, Ubuntu, Alpine, Arch, openSUSE, OpenWrt.
    {"/etc/ssl/certs", true},
    // Fedora, RHEL 9.
    {"/etc/pki/ca-trust/extracted/pem/directory-hash", true},
    // Debian, Ubuntu, Alpine, Arch, OpenWrt.
    {"/etc/ssl/certs/ca-certificates.crt", false},
    // Fedora, RHEL, CentOS.
    {"/etc/pki/tls/certs/ca-bundle.crt", false},
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", false},
    // openSUSE.
    {"/etc/ssl/ca-bundle.pem", false},
    // Alpine, Arch.
    {"/etc/ssl/cert.pem", false},
};

bool regular_file(const char* path) {
  struct stat info = {};
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void TrustStore::StoreFree::operator()(X509_STORE* store) const { X509_STORE_free(store); }

bool TrustStore::load_bundle(const char* path) {
  bundle_.reset(X509_STORE_new());
  if (!bundle_) throw std::bad_alloc();
  if (X509_STORE_load_file(bundle_.get(), path) == 1) return true;
  bundle_.reset();
  return false;
}

bool TrustStore::take(const char* path, bool directory) {
  if (!directory) return regular_file(path) && load_bundle(path);
  if (!has_hashed_certificates(path)) return false;
  directories_ = path;
  return true;
}

std::optional<std::string> TrustStore::load_system() {
  bool found = take(X509_get_default_cert_dir(), true) || take(X509_get_default_cert_file(), false);
  for (const SystemTrust& place : kSystemTrust) found = found || take(place.path, place.directory);
  ERR_clear_error();
  if (found) return std::nullopt;
  return "no trust store found where systems keep it; SSL_CERT_FILE or SSL_CERT_DIR can name one";
}

std::optional<std::string> TrustStore::load() {
  const char* file_variable = X509_get_default_cert_file_env();
  const char* dir_variable = X509_get_default_cert_dir_env();
  const char* file_env = std::getenv(file_variable);
  const char* dir_env = std::getenv(dir_variable);
  if (file_env == nullptr && dir_env == nullptr) return load_system();
  std::optional<std::string> failure;
  ERR_clear_error();
  if (file_env != nullptr && !load_bundle(file_env)) {
    failure = cannot_load("trust file", file_env, file_variable, load_failure(file_env));
  }
  if (!failure && dir_env != nullptr) failure = unsearchable_directory(dir_env, dir_variable);
  if (!failure && dir_env != nullptr) {
    directories_ = dir_env;
  } else if (!failure && has_hashed_certificates(X509_get_default_cert_dir())) {
    directories_ = X509_get_default_cert_dir();
  }
  ERR_clear_error();
  return failure;
}

void TrustStore::apply(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (bundle_) {
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(bundle_.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
      if (X509* cert = X509_OBJECT_get0_X509(object)) {
        X509_STORE_add_cert(store, cert);
      } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) {
        X509_STORE_add_crl(store, crl);
      }
    }
  }
  if (directories_) X509_STORE_load_path(store, directories_->c_str());
  ERR_clear_error();
}

}  // namespace dnspin
