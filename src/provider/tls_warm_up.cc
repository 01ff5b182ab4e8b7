#include "provider/tls_warm_up.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <iterator>
#include <memory>

namespace dnspin {
namespace {

struct OpenSslDeleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslDeleter>;

// The client's first flight, written into memory and never sent: a context
// like the one libcurl makes, a ClientHello with its random and its X25519
// key share. This instantiates the random generator and fetches the
// ciphers, digests, groups and signature algorithms the handshake uses.
void write_client_hello() {
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  Owned<SSL> ssl(SSL_new(ctx.get()));
  if (!ssl) return;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return;
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());  // stops for want of the server's reply
}

// A throwaway certificate, self-signed with a fresh P-256 key, encoded,
// decoded again and checked: the decoders for keys and certificates, the
// signature and its verification, as when the server's chain is checked.
void check_a_certificate() {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Owned<X509> cert(X509_new());
  if (!key || !cert) return;
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("warm-up"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return;
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return;
  Owned<unsigned char> owned_der(der);
  const unsigned char* p = der;
  Owned<X509> decoded(d2i_X509(nullptr, &p, length));
  if (!decoded) return;
  X509_verify(decoded.get(), X509_get0_pubkey(decoded.get()));
}

// What follows the ServerHello: the X25519 exchange, the TLS 1.3 key
// schedule's KDFs and MAC, and record protection with AES-GCM.
void derive_and_seal() {
  Owned<EVP_PKEY> ours(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  Owned<EVP_PKEY> theirs(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (ours && theirs) {
    Owned<EVP_PKEY_CTX> exchange(EVP_PKEY_CTX_new_from_pkey(nullptr, ours.get(), nullptr));
    unsigned char secret[32];
    size_t secret_length = sizeof secret;
    if (exchange && EVP_PKEY_derive_init(exchange.get()) > 0 &&
        EVP_PKEY_derive_set_peer(exchange.get(), theirs.get()) > 0) {
      EVP_PKEY_derive(exchange.get(), secret, &secret_length);
    }
    OPENSSL_cleanse(secret, sizeof secret);
  }
  EVP_KDF_free(EVP_KDF_fetch(nullptr, "TLS13-KDF", nullptr));
  EVP_KDF_free(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  EVP_MAC_free(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  Owned<EVP_CIPHER_CTX> seal(EVP_CIPHER_CTX_new());
  const unsigned char key[16] = {};
  const unsigned char iv[12] = {};
  unsigned char text[16] = {};
  int written = 0;
  if (seal && EVP_EncryptInit_ex(seal.get(), EVP_aes_128_gcm(), nullptr, key, iv) > 0) {
    EVP_EncryptUpdate(seal.get(), text, &written, text, sizeof text);
  }
}

constexpr void (*kSteps[])() = {write_client_hello, check_a_certificate, derive_and_seal};

}  // namespace

bool TlsWarmUp::step() {
  if (next_ >= std::size(kSteps)) return false;
  kSteps[next_++]();
  // What failed here is nobody's concern; libcurl must not read it as its own.
  ERR_clear_error();
  return next_ < std::size(kSteps);
}

}  // namespace dnspin
