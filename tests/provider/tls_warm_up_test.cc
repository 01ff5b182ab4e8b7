#include "provider/tls_warm_up.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

namespace dnspin {
namespace {

class TlsWarmUpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OPENSSL_init_ssl(0, nullptr), 1);
    ERR_clear_error();
  }
};

// The warm-up runs to its end and is joined; whatever failed on its thread
// stays there, and OpenSSL serves this thread as before.
TEST_F(TlsWarmUpTest, RunsToItsEndWithoutTouchingTheCallersErrorQueue) {
  { TlsWarmUp warm_up; }
  EXPECT_EQ(ERR_peek_error(), 0u);
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                    SSL_CTX_free);
  ASSERT_NE(ctx, nullptr);
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
  EXPECT_NE(ssl, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// A client that goes at once (a pass that stops before its first request)
// does not wait for work the thread has not begun, and leaves nothing
// running behind it: the sanitizer build checks what is freed.
TEST_F(TlsWarmUpTest, EndsCleanlyWhenDestroyedAtOnce) {
  for (int i = 0; i < 3; ++i) {
    TlsWarmUp warm_up;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// While the warm-up runs, this thread goes on using OpenSSL.
TEST_F(TlsWarmUpTest, RunsBesideTheCallersOwnTlsWork) {
  TlsWarmUp warm_up;
  for (int i = 0; i < 5; ++i) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                      SSL_CTX_free);
    ASSERT_NE(ctx, nullptr);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace dnspin
