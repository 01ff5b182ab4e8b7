#include "log/fatal_stop.h"

#include <cstdlib>
#include <string>

#include "exit_status.h"
#include "log/held_replies.h"
#include "log/key_mask.h"
#include "log/stderr_sink.h"

namespace dnspin {

void fatal_stop(std::string_view text) { fatal_stop({text}); }

// The text is put together once, in a buffer of its own size, since the
// pieces may refer to a held reply; after the release it is masked as it is
// written, so no copy of it grows with the masks.
void fatal_stop(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text += piece;
  release_replies();
  {
    StderrText report;  // written whole at the end of the block: exit() unwinds nothing
    report.write("panic: ");
    mask_hidden_key({{text, Source::kReply}}, [&](std::string_view piece) { report.write(piece); });
    report.write("\n");
  }
  std::exit(kExitFailed);
}

void fatal_stop(long long number) { fatal_stop(std::to_string(number)); }

}  // namespace dnspin
