#pragma once

#include <new>

namespace dnspin {

// Runs `body`, the work of a C callback of libcurl or OpenSSL, so that no
// exception unwinds through the C library: one is caught here, its cause
// kept in `failure` (a text of static storage, which the transfer's failure
// text shows) and `failed` returned, the value by which the callback ends
// the transfer. A callback that returns nothing passes failed = 0 and lets
// the next callback that can end the transfer do so.
template <typename R, typename F>
R guarded(const char*& failure, R failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (...) {
    failure = "unexpected error in a transfer callback";
  }
  return failed;
}

}  // namespace dnspin
