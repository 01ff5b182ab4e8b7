#include "log/progress_log.h"

#include <cstdio>

#include "log/stderr_sink.h"

namespace dnspin {

void format_entry(const std::tm& local, const MessageParts& message, const MaskedText& out) {
  char stamp[96];
  const int n =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  out(std::string_view(stamp, static_cast<size_t>(n)));
  char last = '\0';  // the last byte of the masked message
  mask_hidden_key(message.parts, [&](std::string_view piece) {
    if (piece.empty()) return;
    last = piece.back();
    out(piece);
  });
  if (last != '\n') out("\n");
}

void log_progress(std::string_view format, std::initializer_list<LogValue> values) {
  // The real-time clock itself: std::time() reads a coarser copy of it that
  // can lag by a tick, so an entry could show the second before its own.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // The entry is written as it is masked, from its parts where they are: it
  // may carry a whole reply body, which is not copied.
  StderrText entry;
  format_entry(local, render_message_parts(format, values),
               [&](std::string_view piece) { entry.write(piece); });
}

}  // namespace dnspin
