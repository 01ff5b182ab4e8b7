#include "app/usage.h"

#include <algorithm>
#include <vector>

#include "app/option_table.h"
#include "log/stderr_sink.h"
#include "quote.h"

namespace dnspin {
namespace {

// The default that the usage text notes for `option`; empty for none.
std::string shown_default(const OptionSpec& option, const Settings& defaults) {
  switch (option.usage_default) {
    case UsageDefault::kInstallation: return defaults.*option.field;
    case UsageDefault::kBuiltIn: return Settings{}.*option.field;
    case UsageDefault::kNever: break;
  }
  return "";
}

}  // namespace

std::string usage_text(std::string_view program, const Settings& defaults) {
  std::vector<const OptionSpec*> options;
  for (const OptionSpec& option : kOptions) options.push_back(&option);
  std::sort(options.begin(), options.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const OptionSpec* option : options) {
    // Every option takes a text: its type word is "string", and the
    // description goes on a line of its own.
    std::string block = "  -" + std::string(option->name) + " string\n    \t";
    block += option->description;
    const std::string shown = shown_default(*option, defaults);
    if (!shown.empty()) block += " (default " + quote(shown) + ")";
    text += block + "\n";
  }
  return text;
}

void print_usage(std::string_view program, const Settings& defaults) {
  write_stderr(usage_text(program, defaults));
}

}  // namespace dnspin
