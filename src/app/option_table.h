#pragma once

#include <string>
#include <string_view>

#include "settings.h"

namespace dnspin {

// Which default the usage text notes for an option.
enum class UsageDefault {
  kInstallation,  // the installation's, from its settings file; none when empty
  kBuiltIn,       // Settings{}'s, whatever the installation sets
  kNever,         // none, whatever the value (the key)
};

// A text member of Settings, which an option sets.
using SettingsText = std::string Settings::*;

// One option of the command line. Every option takes a text.
struct OptionSpec {
  std::string_view name;         // as written after the dash, and in the settings file
  SettingsText field;            // the value it sets
  std::string_view description;  // its line in the usage text
  UsageDefault usage_default;
  bool in_settings_file;  // whether the settings file may set it too
};

// The options, in the order the settings file's error text names its own.
// The reader of the command line, the usage text and the settings file all
// go by this table.
inline constexpr OptionSpec kOptions[] = {
    {"domain", &Settings::domain, "domain to point to this IP", UsageDefault::kInstallation, true},
    {"prefix", &Settings::subdomain, "subdomain to point to this IP, empty str ok",
     UsageDefault::kBuiltIn, false},
    {"apikey", &Settings::apikey, "namesilo api key", UsageDefault::kNever, true},
};

// The option called `name` (the exact bytes), or null when there is none.
inline const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace dnspin
