#include "provider/tls_trust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "provider/callback_guard.h"

namespace dnspin {
namespace {

int watch_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void on_tls_event(const SSL* ssl, int where, int alert) {
  auto* watch = static_cast<TlsWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), watch_index()));
  if (watch == nullptr) return;
  guarded(watch->failure, 0, [&] {
    if ((where & SSL_CB_HANDSHAKE_START) && !watch->started) {
      watch->started = std::chrono::steady_clock::now();
    }
    if (where & SSL_CB_HANDSHAKE_DONE) {
      watch->done = true;
      const unsigned char* proto = nullptr;
      unsigned int length = 0;
      SSL_get0_alpn_selected(ssl, &proto, &length);
      watch->alpn.assign(reinterpret_cast<const char*>(proto), length);
    }
    // For an alert, the low byte of `alert` is its description. Only the
    // connection of the hop's request counts: libcurl may close an older one
    // in the pool meanwhile, reading the close_notify waiting there.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (alert & 0xff) == SSL_AD_CLOSE_NOTIFY &&
        ssl == watch->request_ssl) {
      watch->close_notify = true;
    }
    return 0;
  });
}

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

void trust_default_store(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const char* file_env = std::getenv(X509_get_default_cert_file_env());
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  const char* file = file_env ? file_env : X509_get_default_cert_file();
  const char* dir = dir_env ? dir_env : X509_get_default_cert_dir();
  const bool dir_usable = dir_env != nullptr || has_hashed_certificates(dir);
  if (file_env != nullptr || !dir_usable) X509_STORE_load_file(store, file);
  if (dir_usable) X509_STORE_load_path(store, dir);
  ERR_clear_error();
}

}  // namespace

CURLcode on_tls_context(CURL*, void* ssl_ctx, void* watch) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* w = static_cast<TlsWatch*>(watch);
  return guarded(w->failure, CURLE_ABORTED_BY_CALLBACK, [&] {
    trust_default_store(ctx);
    // A connection's end without the server's close_notify reads as its
    // end, not as an error, with every libcurl (8 no longer asks OpenSSL
    // for this, 7.88 did): whether a body that only that end delimits is
    // whole is the client's own judgement, by the close_notify it watches
    // for, and a body with a length still fails short of it.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_ex_data(ctx, watch_index(), watch) != 1) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_info_callback(ctx, on_tls_event);
    return CURLE_OK;
  });
}

}  // namespace dnspin
