#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings.h"

namespace dnspin {

// The outcome of reading the command line.
struct HelpRequest {};
struct OptionError {
  std::string message;  // e.g. "flag provided but not defined: -x"
};
using OptionReading = std::variant<Settings, HelpRequest, OptionError>;

// Reads `args` (the arguments after the program's name) over `defaults`.
// Options are -name=value, -name value, with one or two dashes, for the names
// of kOptions (option_table.h): domain, prefix and apikey; reading stops at
// the first argument that is no option (shorter than two bytes or not
// starting with '-') or after "--". "h" and "help" ask for help. The last
// occurrence of an option counts. A message of bad syntax shows the argument
// with the value after its first '=' as kKeyMask when the name before it,
// without its dashes, is empty or "apikey" in any letter case: it may be a
// mistyped key option, read before the masks know the key.
OptionReading read_options(const std::vector<std::string>& args, const Settings& defaults);

// read_options, acting on the outcome: returns the Settings, or writes the
// usage text (after the error's message line) to standard error and ends the
// process: status 0 after a help request, 2 after an error.
Settings parse_options(const std::vector<std::string>& args, std::string_view program,
                       const Settings& defaults);

}  // namespace dnspin
