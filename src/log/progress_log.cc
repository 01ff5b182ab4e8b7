#include "log/progress_log.h"

#include <cstdio>

#include "log/key_mask.h"
#include "log/stderr_sink.h"

namespace dnspin {

MessageParts format_entry(const std::tm& local, MessageParts message) {
  char stamp[96];
  const int n =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  mask_hidden_key(message);
  std::erase_if(message.parts, [](std::string_view part) { return part.empty(); });
  const bool ends_line = !message.parts.empty() && message.parts.back().back() == '\n';
  message.made.emplace_back(stamp, static_cast<size_t>(n));
  message.parts.insert(message.parts.begin(), message.made.back());
  if (!ends_line) message.parts.push_back("\n");
  return message;
}

void log_progress(std::string_view format, std::initializer_list<LogValue> values) {
  // The real-time clock itself: std::time() reads a coarser copy of it that
  // can lag by a tick, so an entry could show the second before its own.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // The entry is written from its parts where they are: it may carry a
  // whole reply body, which is not copied.
  write_stderr(format_entry(local, render_message_parts(format, values)).parts);
}

}  // namespace dnspin
