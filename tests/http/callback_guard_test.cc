#include "http/callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dnspin {
namespace {

// A callback's work that throws ends in the value that ends the transfer,
// with the cause kept; work that does not throw passes its result through.
TEST(Guarded, TurnsAnExceptionIntoTheFailureValue) {
  const char* failure = nullptr;
  EXPECT_EQ(guarded(failure, size_t{0}, [] { return size_t{42}; }), 42u);
  EXPECT_EQ(failure, nullptr);

  EXPECT_EQ(guarded(failure, size_t{0}, []() -> size_t { throw std::bad_alloc(); }), 0u);
  EXPECT_STREQ(failure, "out of memory");

  failure = nullptr;
  EXPECT_EQ(guarded(failure, 1, []() -> int { throw std::runtime_error("x"); }), 1);
  EXPECT_STREQ(failure, "unexpected error in a transfer callback");
}

}  // namespace
}  // namespace dnspin
