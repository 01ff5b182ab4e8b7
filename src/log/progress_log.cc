#include "log/progress_log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// `key` percent-encoded: every byte but the unreserved ones as %HH, with
// `hex` digits; a blank as `blank` instead.
std::string percent_encoded(std::string_view key, const char* hex, std::string_view blank) {
  std::string out;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b)) {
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
// URL of a later hop shows it; percent-encoded throughout, in either case of
// hex digits, or form-encoded, as a server may write it back into a
// Location. Each also in the escaped form quote() gives it, as the URL of a
// transport failure shows it.
std::vector<std::string> key_spellings(const std::string& key) {
  std::string on_wire;
  for (const char c : key) on_wire += c == ' ' ? std::string("%20") : std::string(1, c);
  std::vector<std::string> spellings = {
      key,
      on_wire,
      percent_encoded(key, "0123456789ABCDEF", "%20"),
      percent_encoded(key, "0123456789abcdef", "%20"),
      percent_encoded(key, "0123456789ABCDEF", "+"),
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

// True when `needle` occurs in the concatenation of `parts`, inside one part
// or across the border of two (or more).
bool occurs_in(const std::vector<std::string_view>& parts, std::string_view needle) {
  for (const std::string_view part : parts) {
    if (part.find(needle) != std::string_view::npos) return true;
  }
  if (needle.size() < 2) return false;
  // An occurrence that crosses the border before parts[k] lies within the
  // needle's length less one byte on either side of it.
  const size_t reach = needle.size() - 1;
  for (size_t k = 1; k < parts.size(); ++k) {
    std::string window;
    for (size_t i = k; i-- > 0 && window.size() < reach;) {
      const std::string_view part = parts[i];
      const size_t take = std::min(reach - window.size(), part.size());
      window.insert(0, part.substr(part.size() - take));
    }
    const size_t before = window.size();
    for (size_t i = k; i < parts.size() && window.size() - before < reach; ++i) {
      window += parts[i].substr(0, std::min(reach - (window.size() - before), parts[i].size()));
    }
    if (window.find(needle) != std::string::npos) return true;
  }
  return false;
}

// True when mask_hidden_key() would change the concatenation of `parts`:
// when none of the spellings occurs in a text, masking leaves it as it is.
bool shows_hidden_key(const std::vector<std::string_view>& parts) {
  for (const std::string& spelling : hidden_spellings()) {
    if (occurs_in(parts, spelling)) return true;
  }
  return false;
}

// "YYYY/MM/DD HH:MM:SS ", the start of an entry made at `local`.
std::string entry_stamp(const std::tm& local) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

// write_stderr() for bytes given in parts: one writev() instead of one
// write(), continuing after a partial write, so the parts are never copied
// together.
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

std::string format_entry(const std::tm& local, std::string_view message) {
  std::string entry = entry_stamp(local);
  entry.reserve(entry.size() + message.size() + 1);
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
  const MessageParts message = render_message_parts(format, values);
  if (shows_hidden_key(message.parts)) {
    write_stderr(format_entry(local, mask_hidden_key(message.joined())));
    return;
  }
  // Nothing to mask: the entry is the stamp, the parts as they are and a
  // newline unless the message ends with one, written without joining them,
  // since an entry may carry a whole reply body.
  const std::string stamp = entry_stamp(local);
  std::vector<std::string_view> entry;
  entry.reserve(message.parts.size() + 2);
  entry.push_back(stamp);
  char last = '\0';
  for (const std::string_view part : message.parts) {
    if (part.empty()) continue;
    entry.push_back(part);
    last = part.back();
  }
  if (last != '\n') entry.push_back("\n");
  write_stderr_parts(entry);
}

}  // namespace dnspin
