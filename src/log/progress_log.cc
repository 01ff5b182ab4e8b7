#include "log/progress_log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <cstdio>
#include <mutex>
#include <vector>

#include "log/quote.h"

namespace dnspin {
namespace {

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

struct FoldedHash {
  size_t operator()(char c) const { return std::hash<char>{}(fold_ascii(c)); }
};
struct FoldedEqual {
  bool operator()(char a, char b) const { return fold_ascii(a) == fold_ascii(b); }
};

// The first occurrence of `needle` in `text` at or after `from`, ASCII
// letters matching in either case: a server may echo the key in upper case.
size_t find_folded(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.empty() || from > text.size() || text.size() - from < needle.size()) {
    return std::string_view::npos;
  }
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(), FoldedHash{},
                                                    FoldedEqual{});
  const auto found = searcher(text.begin() + static_cast<std::ptrdiff_t>(from), text.end());
  if (found.first == text.end()) return std::string_view::npos;
  return static_cast<size_t>(found.first - text.begin());
}

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at = find_folded(text, needle); at != std::string::npos;
       at = find_folded(text, needle, from)) {
    out.append(text, from, at - from);
    out += kKeyMask;
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// `key` percent-encoded: every byte but the unreserved ones (or, `all`,
// every byte) as %HH; a blank as `blank` instead.
std::string percent_encoded(std::string_view key, std::string_view blank, bool all = false) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b) && !all) {
      out += c;
    } else if (c == ' ') {
      out += blank;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xf];
    }
  }
  return out;
}

// The spellings of `key` a message can hold: as it is; with its blanks as
// %20, as the request line carries it and as a redirect's Location or the
// URL of a later hop shows it; percent-encoded where needed, or every byte
// of it, or form-encoded, as a server may write it back into a Location.
// Each also in the escaped form quote() gives it, as the URL of a transport
// failure shows it. They are matched with ASCII letters in either case, which
// covers the key in upper case and hex digits in lower case.
std::vector<std::string> key_spellings(const std::string& key) {
  std::string on_wire;
  for (const char c : key) on_wire += c == ' ' ? std::string("%20") : std::string(1, c);
  std::vector<std::string> spellings = {
      key,
      on_wire,
      percent_encoded(key, "%20"),
      percent_encoded(key, "%20", /*all=*/true),
      percent_encoded(key, "+"),
  };
  for (size_t i = 0, n = spellings.size(); i < n; ++i) {
    spellings.push_back(quote_inner(spellings[i]));
  }
  return spellings;
}

std::vector<std::string>& hidden_spellings() {
  static std::vector<std::string> spellings;
  return spellings;
}

struct HiddenTexts {
  std::string key;
  std::string credential;
};

HiddenTexts& hidden_texts() {
  static HiddenTexts texts;
  return texts;
}

// hidden_spellings() from both hidden texts. Longest first, so that no
// longer spelling is left half masked by a shorter one inside it.
void spell_hidden_texts() {
  std::vector<std::string> spellings;
  for (const std::string* text : {&hidden_texts().key, &hidden_texts().credential}) {
    if (text->empty()) continue;
    for (std::string& spelling : key_spellings(*text)) spellings.push_back(std::move(spelling));
  }
  std::sort(spellings.begin(), spellings.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
  hidden_spellings() = std::move(spellings);
}

// Up to `n` bytes of the concatenation of parts[from], parts[from + 1], ...
std::string head_of(const std::vector<std::string_view>& parts, size_t from, size_t n) {
  std::string head;
  for (size_t i = from; i < parts.size() && head.size() < n; ++i) {
    head += parts[i].substr(0, n - head.size());
  }
  return head;
}

// True when some hidden spelling begins in parts[k - 1] and ends after it.
bool spelling_crosses(const std::vector<std::string_view>& parts, size_t k) {
  for (const std::string& spelling : hidden_spellings()) {
    const size_t reach = spelling.size() - 1;
    if (reach == 0) continue;
    const std::string_view before = parts[k - 1];
    const size_t tail = std::min(reach, before.size());
    std::string window(before.substr(before.size() - tail));
    window += head_of(parts, k, reach);
    for (size_t at = find_folded(window, spelling); at != std::string::npos;
         at = find_folded(window, spelling, at + 1)) {
      if (at < tail && at + spelling.size() > tail) return true;
    }
  }
  return false;
}

// Writes the concatenation of `parts` to standard error with one writev(),
// continuing after a partial write, so the parts are never copied together.
void write_stderr_parts(const std::vector<std::string_view>& parts) {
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

}  // namespace

void set_hidden_key(std::string key) {
  hidden_texts().key = std::move(key);
  spell_hidden_texts();
}

void set_hidden_credential(std::string credential) {
  if (hidden_texts().credential == credential) return;
  hidden_texts().credential = std::move(credential);
  spell_hidden_texts();
}

std::string mask_hidden_key(std::string text) {
  for (const std::string& spelling : hidden_spellings()) replace_all(text, spelling);
  return text;
}

void mask_hidden_key(MessageParts& message) {
  if (hidden_spellings().empty()) return;
  std::vector<std::string_view>& parts = message.parts;
  // First every spelling within one part: neighbours that one runs across
  // become one part (the rest stay where they are, a reply body among them).
  for (size_t k = 1; k < parts.size();) {
    if (!spelling_crosses(parts, k)) {
      ++k;
      continue;
    }
    message.made.push_back(std::string(parts[k - 1]) + std::string(parts[k]));
    parts[k - 1] = message.made.back();
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
  }
  for (std::string_view& part : parts) {
    const auto shown = [&](const std::string& spelling) {
      return find_folded(part, spelling) != std::string_view::npos;
    };
    if (std::none_of(hidden_spellings().begin(), hidden_spellings().end(), shown)) continue;
    message.made.push_back(mask_hidden_key(std::string(part)));
    part = message.made.back();
  }
}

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

void write_stderr(std::string_view bytes) { write_stderr_parts({bytes}); }

void write_stderr(const MessageParts& bytes) { write_stderr_parts(bytes.parts); }

void log_progress(std::string_view format, std::initializer_list<LogValue> values) {
  // The real-time clock itself: std::time() reads a coarser copy of it that
  // can lag by a tick, so an entry could show the second before its own.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // The entry is written from its parts where they are: it may carry a
  // whole reply body, which is not copied.
  write_stderr(format_entry(local, render_message_parts(format, values)));
}

}  // namespace dnspin
