#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

namespace dnspin {

// The one way to standard error: progress entries, the fatal report, the
// usage text and the command-line and settings-file messages all go through
// here. Failures are ignored; a write to a pipe without reader raises
// SIGPIPE as usual.

// Writes `bytes` as one StderrText.
void write_stderr(std::string_view bytes);

// One text written to standard error as its pieces come, under a lock for
// as long as it lasts, so that no other text of this process is mixed into
// it. Pieces are gathered in a buffer of kStderrBuffer bytes, which is
// written when the next piece does not fit; a piece of that size or more is
// written from where it is, with what was gathered before it. So a text
// of any length takes no more memory than the buffer, and one that fits in
// it is written with one call (continued after a partial write). After a
// failed write the rest of the text is dropped.
class StderrText {
 public:
  static constexpr size_t kStderrBuffer = 64 * 1024;

  StderrText();
  ~StderrText();  // writes what is gathered
  StderrText(const StderrText&) = delete;
  StderrText& operator=(const StderrText&) = delete;

  void write(std::string_view piece);

 private:
  void flush(std::string_view piece);  // the buffer, then `piece`

  std::lock_guard<std::mutex> guard_;
  char buffer_[kStderrBuffer];
  size_t gathered_ = 0;
  bool failed_ = false;
};

}  // namespace dnspin
