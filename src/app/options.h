#pragma once

#include <cstddef>
#include <span>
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

// Where a value of the key stands among the arguments: args[arg] from byte
// `offset` to its end.
struct KeyValuePlace {
  size_t arg;
  size_t offset;
};

// What the command line asks for: a pass with these settings, the usage
// text, or the usage text after an error's message.
using OptionOutcome = std::variant<Settings, HelpRequest, OptionError>;

struct OptionReading {
  OptionOutcome outcome;
  // Every value of the key read before reading stopped, in order: earlier
  // ones than the one that counts may be keys too.
  std::vector<KeyValuePlace> key_values;
};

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

// read_options on the process's own `arguments` (those after its name),
// returning its outcome. Before it returns, every value of the key in
// `arguments` is overwritten in place, byte for byte, with kKeyValueFill, so
// that the process list (/proc/PID/cmdline) shows no byte of it from then on.
OptionOutcome parse_options(std::span<char* const> arguments, const Settings& defaults);

// What stands in the arguments where a value of the key stood. The fill
// keeps each argument, and its length, where it was: a NUL would split it
// into empty arguments, and leave "-apikey=" looking like an empty key.
inline constexpr char kKeyValueFill = '*';

}  // namespace dnspin
