#include "registrar/json_error_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "log/key_mask.h"

namespace dnspin {
namespace {

// The texts below take apart the reader's messages as these versions word
// them ("[json.exception.parse_error.101] parse error at line L, column C:
// ...; last read: '...'"), tested with Debian 12's 3.11.2 and Debian 13's
// 3.11.3. Another version must pass the decoder's tests before it joins them.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 &&
                  (NLOHMANN_JSON_VERSION_PATCH == 2 || NLOHMANN_JSON_VERSION_PATCH == 3),
              "nlohmann-json's messages are tested for 3.11.2 and 3.11.3 only");

std::string without_exception_id(std::string what) {
  if (const size_t close = what.find("] ");
      what.starts_with("[json.exception.") && close != std::string::npos) {
    what.erase(0, close + 2);
  }
  return what;
}

// `what` with the quoted `last_read` masked and then cut to kQuotedBytes, at
// the start of a character, not inside the "<U+001F>" form the reader gives
// a control byte, and not inside a mask. Masking comes first: a cut through
// the key would leave a piece of it that no mask matches.
std::string shorten_last_read(std::string what, std::string_view last_read) {
  const std::string quoted = "; last read: '" + std::string(last_read) + "'";
  const size_t at = what.find(quoted);
  if (at == std::string::npos) return what;
  const std::string shown = mask_hidden_key(last_read, Source::kReply);
  size_t cut = 0;
  if (shown.size() > kQuotedBytes) {
    cut = shown.size() - kQuotedBytes;
    while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) ++cut;
    // A cut inside "<U+000A>" moves to its end.
    const size_t escape = shown.rfind("<U+", cut);
    if (escape != std::string::npos && escape < cut && cut < escape + 8 &&
        escape + 8 <= shown.size()) {
      cut = escape + 8;
    }
    // A cut inside a mask moves to its start, so the mask shows whole.
    for (size_t mask = shown.find(kKeyMask); mask != std::string::npos && mask < cut;
         mask = shown.find(kKeyMask, mask + 1)) {
      if (cut < mask + kKeyMask.size()) cut = mask;
    }
  }
  what.replace(at, quoted.size(),
               std::string("; last read: '") + (cut > 0 ? "..." : "") + shown.substr(cut) + "'");
  return what;
}

// The reader counts lines and columns from the first byte it was given; the
// blanks before the value, which it was not given, come in front of that.
std::string counting_blanks(std::string what, std::string_view blanks) {
  static constexpr std::string_view kLine = " at line ", kColumn = ", column ";
  const size_t line_at = what.find(kLine);
  if (blanks.empty() || line_at == std::string::npos) return what;
  const size_t line_from = line_at + kLine.size();
  const size_t line_to = what.find_first_not_of("0123456789", line_from);
  if (line_to == std::string::npos || what.compare(line_to, kColumn.size(), kColumn) != 0) {
    return what;
  }
  const size_t column_from = line_to + kColumn.size();
  const size_t column_to = what.find_first_not_of("0123456789", column_from);
  const size_t line = std::stoul(what.substr(line_from, line_to - line_from));
  size_t column = std::stoul(what.substr(column_from, column_to - column_from));
  const size_t newlines = static_cast<size_t>(std::count(blanks.begin(), blanks.end(), '\n'));
  if (line == 1) column += blanks.size() - (blanks.rfind('\n') + 1);
  what.replace(line_from, column_to - line_from,
               std::to_string(line + newlines) + std::string(kColumn) + std::to_string(column));
  return what;
}

}  // namespace

std::string syntax_error_text(std::string what, std::string_view last_read,
                              std::string_view leading_blanks) {
  return counting_blanks(shorten_last_read(without_exception_id(std::move(what)), last_read),
                         leading_blanks);
}

}  // namespace dnspin
