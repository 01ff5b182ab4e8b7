#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/option_table.h"
#include "text.h"

namespace dnspin {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// The '\r' lets a file with CRLF line ends read the same as one with plain newlines.
std::string_view trim_blanks(std::string_view s) { return trim(s, " \t\r"); }

// The names the settings file knows, as its error text lists them.
std::string known_settings() {
  std::string names;
  for (const OptionSpec& option : kOptions) {
    if (!option.in_settings_file) continue;
    if (!names.empty()) names += ", ";
    names += option.name;
  }
  return names;
}

// Closes the descriptor on every return path of the reader; the negative value of a failed open is
// left alone.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const char* installation_settings_path() { return DNSPIN_SETTINGS_FILE; }

SettingsFileReading read_settings_file(const std::string& path) {
  SettingsFileReading reading;
  auto fail = [&](const std::string& why) {
    reading.error = "dnspin: " + why;
    reading.defaults = Settings{};
    return reading;
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer, before the check below could refuse it. Reading a regular file
  // is not changed by it.
  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return reading;
    return fail("cannot read settings file " + path + ": " + std::strerror(errno));
  }
  struct stat info = {};
  if (::fstat(file.fd, &info) != 0) {
    return fail("cannot read settings file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail("settings file " + path + " is not a regular file");
  if (info.st_size > static_cast<off_t>(kMaxFileBytes)) {
    return fail("settings file " + path + " is larger than " + std::to_string(kMaxFileBytes) +
                " bytes");
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read settings file " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > kMaxFileBytes) {
      return fail("settings file " + path + " is larger than " + std::to_string(kMaxFileBytes) +
                  " bytes");
    }
  }

  std::string_view rest(content);
  for (int line_number = 1; !rest.empty(); ++line_number) {
    const size_t end = rest.find('\n');
    const std::string_view line = trim_blanks(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(line_number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail(where + "expected a line of the form \"name = value\"");
    }
    const std::string_view name = trim_blanks(line.substr(0, equals));
    const std::string value(trim_blanks(line.substr(equals + 1)));
    const OptionSpec* option = find_option(name);
    if (option != nullptr && option->in_settings_file) {
      reading.defaults.*option->field = value;
    } else if (name.empty()) {
      return fail(where + "expected a line of the form \"name = value\"");
    } else {
      // The name is not shown: a line such as "apikey 0123... = x" holds
      // the key in it.
      return fail(where + "unknown setting name (known settings: " + known_settings() + ")");
    }
  }
  constexpr mode_t kShared = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (!reading.defaults.apikey.empty() && (info.st_mode & kShared) != 0) {
    return fail("settings file " + path +
                " holds the API key but group or others may read or write it; "
                "run: chmod 600 " +
                path);
  }
  // Whatever the file holds, whoever may write it chooses the domain that
  // the key in hand changes. Its owner may be anyone: the owner can read the
  // file, key and all, in any case.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("settings file " + path + " may be written by group or others; run: chmod go-w " +
                path);
  }
  return reading;
}

}  // namespace dnspin
