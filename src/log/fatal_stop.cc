#include "log/fatal_stop.h"

#include <cstdlib>
#include <string>

#include "exit_status.h"
#include "log/held_replies.h"
#include "log/key_mask.h"
#include "log/stderr_sink.h"

namespace dnspin {

void fatal_stop(std::string_view text) { fatal_stop({text}); }

// The text is put together once, in a buffer with room for the rest of the
// report, and masked there: a text that holds a whole reply body is not
// copied again unless it shows the key. Forming it before the release is the
// same to the reader, since a release writes nothing.
void fatal_stop(std::initializer_list<std::string_view> pieces) {
  static constexpr std::string_view kPanic = "panic: ";
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(kPanic.size() + size + 1);
  for (const std::string_view piece : pieces) text += piece;
  std::string report = mask_hidden_key(std::move(text));
  report.insert(0, kPanic);
  report += '\n';
  release_replies();
  write_stderr(report);
  std::exit(kExitFailed);
}

void fatal_stop(long long number) { fatal_stop(std::to_string(number)); }

}  // namespace dnspin
