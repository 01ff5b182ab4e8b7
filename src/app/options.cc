/*
 * Turns the command line into settings, a help request or an error, and blanks the key's values in
 * the process's own arguments. parse_options copies the arguments into strings; read_options walks
 * the copies and notes where each key value stands; wipe_key_values then overwrites the originals
 * there. The places are indexes into the copies, so both lists must keep the same order.
 */
#include "app/options.h"

#include <algorithm>
#include <cstring>

#include "app/option_table.h"
#include "log/key_mask.h"
#include "text.h"

namespace dnspin {
namespace {

bool is_key_option(const OptionSpec& option) { return option.field == &Settings::apikey; }

// `arg` as a message of bad syntax shows it: see read_options.
std::string shown_argument(std::string_view arg) {
  const size_t equals = arg.find('=');
  if (equals == std::string_view::npos || equals + 1 == arg.size()) return std::string(arg);
  std::string name(arg.substr(0, equals));
  // Inner dashes go too, so "---api-key=abc" gives the name "apikey" and its value is masked.
  std::erase(name, '-');
  const auto named = [&](const OptionSpec& option) {
    return is_key_option(option) && equals_ignoring_ascii_case(option.name, name);
  };
  if (!name.empty() && std::ranges::none_of(kOptions, named)) return std::string(arg);
  return std::string(arg.substr(0, equals + 1)) + std::string(kKeyMask);
}

// Overwrites each value of the key that `places` finds in `arguments`.
void wipe_key_values(std::span<char* const> arguments, const std::vector<KeyValuePlace>& places) {
  for (const KeyValuePlace& place : places) {
    char* const value = arguments[place.arg] + place.offset;
    // strlen stops at the terminating NUL, which stays in place; an empty value writes nothing.
    std::memset(value, kKeyValueFill, std::strlen(value));
  }
}

}  // namespace

OptionReading read_options(const std::vector<std::string>& args, const Settings& defaults) {
  Settings settings = defaults;
  std::vector<KeyValuePlace> key_values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    std::string_view rest(arg);
    rest.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return {OptionError{"bad flag syntax: " + shown_argument(arg)}, std::move(key_values)};
    }
    std::string_view name = rest;
    const bool has_value = rest.find('=') != std::string_view::npos;
    std::string_view attached;
    if (has_value) {
      name = rest.substr(0, rest.find('='));
      attached = rest.substr(rest.find('=') + 1);
    }
    const OptionSpec* option = find_option(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") return {HelpRequest{}, std::move(key_values)};
      return {OptionError{"flag provided but not defined: -" + std::string(name)},
              std::move(key_values)};
    }
    std::string& field = settings.*option->field;
    if (has_value) {
      field = std::string(attached);
      // For "-apikey=abc" the offset is 11 - 3 = 8, the first byte after the '='.
      if (is_key_option(*option)) key_values.push_back({i, arg.size() - attached.size()});
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like: "-domain -h" sets the domain to
      // "-h". Advancing i first makes the place below name the value, not the option.
      field = args[++i];
      if (is_key_option(*option)) key_values.push_back({i, 0});
    } else {
      return {OptionError{"flag needs an argument: -" + std::string(name)}, std::move(key_values)};
    }
  }
  return {std::move(settings), std::move(key_values)};
}

OptionOutcome parse_options(std::span<char* const> arguments, const Settings& defaults) {
  OptionReading reading =
      read_options(std::vector<std::string>(arguments.begin(), arguments.end()), defaults);
  // Runs for errors and help as well; the settings hold their own copy of the key, which the wipe
  // leaves intact.
  wipe_key_values(arguments, reading.key_values);
  return std::move(reading.outcome);
}

}  // namespace dnspin
