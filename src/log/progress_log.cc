#include "log/progress_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "log/quote.h"

namespace dnspin {
namespace {

std::string& hidden_key() {
  static std::string key;
  return key;
}

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out += kKeyMask;
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

void set_hidden_key(std::string key) { hidden_key() = std::move(key); }

std::string mask_hidden_key(std::string text) {
  const std::string& key = hidden_key();
  if (key.empty()) return text;
  replace_all(text, key);
  replace_all(text, quote_inner(key));
  std::string on_wire;
  for (char c : key) on_wire += c == ' ' ? std::string("%20") : std::string(1, c);
  replace_all(text, on_wire);
  return text;
}

std::string format_entry(const std::tm& local, std::string_view message) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string entry(stamp);
  entry += message;
  if (message.empty() || message.back() != '\n') entry += '\n';
  return entry;
}

void write_stderr(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(stderr_lock());
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void log_progress(std::string_view format, std::initializer_list<LogValue> values) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string message = mask_hidden_key(render_message(format, values));
  write_stderr(format_entry(local, message));
}

}  // namespace dnspin
