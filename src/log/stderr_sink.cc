#include "log/stderr_sink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dnspin {
namespace {

std::mutex& stderr_lock() {
  // A local static is constructed on first use, so this also works during the start-up of other
  // static objects.
  static std::mutex lock;
  return lock;
}

// Writes the `count` buffers of `left` whole, continued after a partial
// write and an interrupted one. False when a write fails.
bool write_all(iovec* left, int count) {
  int at = 0;  // the first buffer not yet written whole
  while (at < count) {
    const ssize_t n = ::writev(STDERR_FILENO, left + at, count - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (size_t written = static_cast<size_t>(n); written > 0;) {
      iovec& v = left[at];
      const size_t step = std::min(written, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + step;
      v.iov_len -= step;
      written -= step;
      if (v.iov_len == 0) ++at;
    }
    while (at < count && left[at].iov_len == 0) ++at;
  }
  return true;
}

}  // namespace

void write_stderr(std::string_view bytes) { StderrText().write(bytes); }

StderrText::StderrText() : guard_(stderr_lock()) {}

StderrText::~StderrText() { flush({}); }

void StderrText::write(std::string_view piece) {
  if (piece.empty()) return;
  if (piece.size() >= kStderrBuffer || piece.size() > kStderrBuffer - gathered_) {
    if (piece.size() >= kStderrBuffer) return flush(piece);
    flush({});
  }
  std::memcpy(buffer_ + gathered_, piece.data(), piece.size());
  gathered_ += piece.size();
}

void StderrText::flush(std::string_view piece) {
  iovec parts[2] = {{buffer_, gathered_}, {const_cast<char*>(piece.data()), piece.size()}};
  gathered_ = 0;
  if (failed_ || (parts[0].iov_len == 0 && parts[1].iov_len == 0)) return;
  if (!write_all(parts, 2)) failed_ = true;
}

}  // namespace dnspin
