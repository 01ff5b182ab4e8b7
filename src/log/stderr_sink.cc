/*
 * Builds an array of iovec entries from the pieces of a text and hands it to writev() until the
 * array is used up or a call fails.
 */
#include "log/stderr_sink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

namespace dnspin {
namespace {

std::mutex& stderr_lock() {
  // A local static is constructed on first use, so this also works during the start-up of other
  // static objects.
  static std::mutex lock;
  return lock;
}

}  // namespace

void write_stderr(std::string_view bytes) { write_stderr(std::vector<std::string_view>{bytes}); }

void write_stderr(const std::vector<std::string_view>& parts) {
  std::vector<iovec> left;
  left.reserve(parts.size());
  for (const std::string_view part : parts) {
    if (!part.empty()) left.push_back({const_cast<char*>(part.data()), part.size()});
  }
  std::lock_guard<std::mutex> guard(stderr_lock());
  size_t at = 0;  // the first part not yet written whole
  while (at < left.size()) {
    const int count = static_cast<int>(std::min<size_t>(left.size() - at, IOV_MAX));
    const ssize_t n = ::writev(STDERR_FILENO, left.data() + at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Takes a short write off the array: with parts of 5 and 8 bytes and n = 7, the first is
    // finished and `at` moves on, then the second keeps 6 bytes.
    for (size_t written = static_cast<size_t>(n); written > 0;) {
      iovec& v = left[at];
      const size_t step = std::min(written, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + step;
      v.iov_len -= step;
      written -= step;
      if (v.iov_len == 0) ++at;
    }
  }
}

}  // namespace dnspin
