#include "provider/default_trust.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace

DefaultTrust::DefaultTrust()
    : file_env_(std::getenv(X509_get_default_cert_file_env())),
      dir_env_(std::getenv(X509_get_default_cert_dir_env())),
      file_(file_env_ != nullptr ? file_env_ : X509_get_default_cert_file()),
      dir_(dir_env_ != nullptr ? dir_env_ : X509_get_default_cert_dir()) {}

DefaultTrust::~DefaultTrust() { sk_X509_INFO_pop_free(file_items_, X509_INFO_free); }

void DefaultTrust::prepare() {
  std::call_once(once_, [this] { load(); });
}

// What X509_STORE_load_file() reads, kept in the file's order: it parses the
// file with PEM_X509_INFO_read_bio_ex() and adds each entry's certificate,
// then its CRL, to the store.
void DefaultTrust::load() {
  use_dir_ = dir_env_ != nullptr || has_hashed_certificates(dir_.c_str());
  if (file_env_ != nullptr || !use_dir_) {
    if (BIO* in = BIO_new_file(file_.c_str(), "r")) {
      file_items_ = PEM_X509_INFO_read_bio_ex(in, nullptr, nullptr, const_cast<char*>(""),
                                              nullptr, nullptr);
      BIO_free(in);
    }
  }
  ERR_clear_error();
}

void DefaultTrust::apply(X509_STORE* store) {
  prepare();
  for (int i = 0; i < sk_X509_INFO_num(file_items_); ++i) {
    const X509_INFO* item = sk_X509_INFO_value(file_items_, i);
    if (item->x509 != nullptr && !X509_STORE_add_cert(store, item->x509)) break;
    if (item->crl != nullptr && !X509_STORE_add_crl(store, item->crl)) break;
  }
  if (use_dir_) X509_STORE_load_path(store, dir_.c_str());
  ERR_clear_error();
}

}  // namespace dnspin
