#include "app/usage.h"

#include <algorithm>
#include <vector>

#include "log/progress_log.h"
#include "log/quote.h"

namespace dnspin {
namespace {

struct OptionHelp {
  std::string_view name;
  std::string_view type_word;
  std::string_view description;
  std::string default_text;  // empty: no note
};

}  // namespace

std::string usage_text(std::string_view program, const Settings& defaults) {
  std::vector<OptionHelp> options = {
      {"domain", "string", "domain to point to this IP", defaults.domain},
      {"prefix", "string", "subdomain to point to this IP, empty str ok", Settings{}.subdomain},
      {"apikey", "string", "namesilo api key", ""},  // the key is never shown
  };
  std::sort(options.begin(), options.end(),
            [](const OptionHelp& a, const OptionHelp& b) { return a.name < b.name; });

  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const OptionHelp& option : options) {
    std::string block = "  -" + std::string(option.name);
    if (!option.type_word.empty()) block += " " + std::string(option.type_word);
    block += block.size() <= 4 ? "\t" : "\n    \t";
    for (char c : option.description) block += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!option.default_text.empty()) block += " (default " + quote(option.default_text) + ")";
    text += block + "\n";
  }
  return text;
}

void print_usage(std::string_view program, const Settings& defaults) {
  write_stderr(usage_text(program, defaults));
}

}  // namespace dnspin
