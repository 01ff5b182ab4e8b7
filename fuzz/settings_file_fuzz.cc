// Writes the input to a settings file (mode 0600, in a directory of its own)
// and reads it with read_settings_file. Checks that an error names the file
// and, where it names a line, a line that is there and is no comment or
// blank; and that values read have no blanks around them, hold no line
// break, and stand in the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_file.h"

namespace {

// The settings file's private directory, made once and removed with the object. The destructor
// unlinks the file first because rmdir removes only an empty directory.
struct Scratch {
  std::string dir;
  std::string path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp needs the six X at the end and overwrites them in
    // place, so the pattern is a writable string and holds the real name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dnspin-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir = pattern;
    path = dir + "/dnspin.conf";
  }
  ~Scratch() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
};

// Built on the first call and shared by all later inputs, so each run rewrites the same path
// instead of making a new directory.
Scratch& scratch() {
  static Scratch s;
  return s;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open applies only when the file is created and is narrowed by the umask;
  // fchmod makes it exactly 0600, which the check for a refused 0600 file relies on.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    std::perror("settings file");
    std::abort();
  }
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // input skips it and leaves the truncated, empty file.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

[[noreturn]] void fail(std::string_view content, const std::string& what) {
  std::fprintf(stderr, "read_settings_file: %s\ncontent (%zu bytes): ", what.c_str(),
               content.size());
  for (const unsigned char c : content) {
    // A backslash is printed as \x5c, so an escape in the dump can't be confused with the same
    // characters in the content.
    std::fprintf(stderr, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
  }
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

// Counting '\r' lets a line ending in CRLF trim like one ending in LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    // Without a final newline, substr takes the rest as the last line. "a\n\nb\n" gives "a", ""
    // and "b": blank lines keep their place in the count, and the last newline adds none.
    const size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
  return lines;
}

void check_value(std::string_view content, const std::string& value, const char* name) {
  // An empty value has no edges to test, and front() and back() need at least one character.
  if (value.empty()) return;
  if (is_blank(value.front()) || is_blank(value.back())) {
    fail(content, std::string(name) + " keeps a blank at its edge");
  }
  if (value.find('\n') != std::string::npos) fail(content, std::string(name) + " spans lines");
  if (content.find(value) == std::string_view::npos) {
    fail(content, std::string(name) + " is not in the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch().path;
  write_file(path, data, size);
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  const dnspin::SettingsFileReading reading = dnspin::read_settings_file(path);
  // The settings file may not set the prefix, so it must keep its built-in default whatever the
  // content.
  if (reading.defaults.subdomain != dnspin::Settings{}.subdomain) {
    fail(content, "the prefix default changed");
  }
  if (reading.error) {
    const std::string& e = *reading.error;
    if (!e.starts_with("dnspin: ")) fail(content, "error without the program's name: " + e);
    if (e.find(path) == std::string::npos) fail(content, "error does not name the file: " + e);
    if (e.ends_with("run: chmod 600 " + path)) fail(content, "a 0600 file is refused: " + e);
    // After an error both values must be empty, so that no caller goes on with half-read settings.
    if (!reading.defaults.domain.empty() || !reading.defaults.apikey.empty()) {
      fail(content, "an error keeps values read before it");
    }
    const std::string at = path + ":";
    // A digit right after "path:" marks a line number; other errors skip this part.
    if (const size_t p = e.find(at); p != std::string::npos && p + at.size() < e.size() &&
                                     std::isdigit(static_cast<unsigned char>(e[p + at.size()]))) {
      const std::vector<std::string_view> lines = lines_of(content);
      const unsigned long n = std::strtoul(e.c_str() + p + at.size(), nullptr, 10);
      // Line numbers start at 1. This test must come before lines[n - 1]; a number too big for
      // strtoul becomes ULONG_MAX and fails here too.
      if (n < 1 || n > lines.size()) fail(content, "error names no line of the file: " + e);
      const std::string_view line = trimmed(lines[n - 1]);
      if (line.empty() || line[0] == '#') fail(content, "error names a blank or comment: " + e);
    }
    return 0;
  }
  // Without an error, each line that is neither blank nor a comment must hold a '='.
  for (const std::string_view raw : lines_of(content)) {
    const std::string_view line = trimmed(raw);
    if (!line.empty() && line[0] != '#' && line.find('=') == std::string_view::npos) {
      fail(content, "a line without '=' is accepted");
    }
  }
  check_value(content, reading.defaults.domain, "domain");
  check_value(content, reading.defaults.apikey, "apikey");
  return 0;
}
