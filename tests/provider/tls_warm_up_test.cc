#include "provider/tls_warm_up.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

namespace dnspin {
namespace {

// The warm-up runs to its end and leaves no error behind for the TLS code
// that comes after it to take as its own.
TEST(TlsWarmUp, RunsToItsEndAndLeavesNoErrorBehind) {
  ASSERT_EQ(OPENSSL_init_ssl(0, nullptr), 1);

  TlsWarmUp warm_up;
  int steps = 1;
  while (warm_up.step()) ++steps;
  EXPECT_GT(steps, 1);
  EXPECT_FALSE(warm_up.step());  // nothing left

  EXPECT_EQ(ERR_peek_error(), 0u);
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                    SSL_CTX_free);
  EXPECT_NE(ctx, nullptr);
}

}  // namespace
}  // namespace dnspin
