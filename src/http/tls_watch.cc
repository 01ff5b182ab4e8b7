#include "http/tls_watch.h"

#include <openssl/ssl.h>

#include <string_view>

#include "http/callback_guard.h"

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
    if (where & SSL_CB_HANDSHAKE_DONE) watch->done = true;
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

}  // namespace

bool watch_tls_context(SSL_CTX* ctx, TlsWatch& watch) {
  if (SSL_CTX_set_ex_data(ctx, watch_index(), &watch) != 1) return false;
  SSL_CTX_set_info_callback(ctx, on_tls_event);
  return true;
}

bool alpn_settled_on_h2(const void* ssl) {
  const unsigned char* proto = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(static_cast<const SSL*>(ssl), &proto, &length);
  return std::string_view(reinterpret_cast<const char*>(proto), length) == "h2";
}

}  // namespace dnspin
