// Reads the input as a command line: pieces split at NUL bytes, the first
// the program's name, the second the installation's default domain, the
// rest the arguments. Checks what read_options makes of them, where it
// finds the key's values, and that the usage text can be written for any
// name and default.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.h"
#include "app/usage.h"

namespace {

constexpr std::string_view kBadSyntax = "bad flag syntax: ";
constexpr std::string_view kUndefined = "flag provided but not defined: -";
constexpr std::string_view kNeedsValue = "flag needs an argument: -";
constexpr std::string_view kMask = "[REDACTED]";

// Prints every argument, then traps so that the fuzzer records the input as a crash.
[[noreturn]] void fail(const std::vector<std::string>& args, const std::string& what) {
  std::fprintf(stderr, "read_options: %s\nargs (%zu):\n", what.c_str(), args.size());
  for (const std::string& a : args) {
    std::fprintf(stderr, "  [");
    // The bytes go through unsigned char because a negative char would widen to int and print as
    // \xffffff80 instead of \x80.
    for (const unsigned char c : a)
      std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "]\n");
  }
  __builtin_trap();
}

bool is_option_name(std::string_view name) {
  return name == "domain" || name == "prefix" || name == "apikey";
}

// True when `value` could have come from the command line: an argument as
// a whole, or what follows the first '=' of one.
bool from_some_argument(const std::vector<std::string>& args, const std::string& value) {
  for (const std::string& a : args) {
    if (a == value) return true;
    // Only the first '=' separates, so "-domain=a=b" yields "a=b". With a trailing '=', eq + 1
    // equals the size, which compare accepts as an empty rest.
    const size_t eq = a.find('=');
    if (eq != std::string::npos && a.compare(eq + 1, std::string::npos, value) == 0) return true;
  }
  return false;
}

// True when `shown` is `arg` as a message of bad syntax shows it: as it is,
// or with the value after its first '=' masked when the name before it,
// without its dashes, is empty or the key option's in any letter case.
bool shows(const std::string& arg, const std::string& shown) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq + 1 == arg.size()) return shown == arg;
  std::string name;
  for (const char c : arg.substr(0, eq)) {
    if (c != '-') name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (!name.empty() && name != "apikey") return shown == arg;
  return shown == arg.substr(0, eq + 1) + std::string(kMask);
}

// A lone "-" or an empty argument does not count. Errors, help and changed settings all require at
// least one argument that does.
bool any_dash_argument(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 2 && a[0] == '-') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const std::string program = pieces[0];
  dnspin::Settings defaults;
  defaults.domain = pieces.size() > 1 ? pieces[1] : "example.com";
  defaults.apikey = "default-key";
  const std::vector<std::string> args(pieces.begin() + std::min<std::size_t>(2, pieces.size()),
                                      pieces.end());

  const dnspin::OptionReading reading = dnspin::read_options(args, defaults);
  if (reading.outcome.index() > 2 || reading.outcome.valueless_by_exception()) {
    fail(args, "no outcome");
  }
  size_t after = 0;
  for (const dnspin::KeyValuePlace& place : reading.key_values) {
    if (place.arg >= args.size() || place.arg < after || place.offset > args[place.arg].size()) {
      fail(args, "a key value out of place");
    }
    // The value of "-apikey=v" or "--apikey=v", or the argument after "-apikey" or "--apikey".
    const std::string option = place.offset != 0
                                   ? args[place.arg].substr(0, place.offset)
                                   : (place.arg > 0 ? args[place.arg - 1] + "=" : std::string());
    if (option != "-apikey=" && option != "--apikey=") fail(args, "a key value of no -apikey");
    after = place.arg + 1;
  }

  if (const auto* error = std::get_if<dnspin::OptionError>(&reading.outcome)) {
    const std::string& m = error->message;
    if (!any_dash_argument(args)) fail(args, "an error without any option: " + m);
    if (m.starts_with(kBadSyntax)) {
      const std::string arg = m.substr(kBadSyntax.size());
      bool named = false;
      for (const std::string& a : args) named = named || shows(a, arg);
      if (!named) fail(args, "bad syntax names no argument: " + m);
    } else if (m.starts_with(kUndefined)) {
      const std::string name = m.substr(kUndefined.size());
      if (name.empty() || name[0] == '-' || is_option_name(name) || name == "h" || name == "help" ||
          name.find('=') != std::string::npos) {
        fail(args, "an undefined flag that is no such thing: " + m);
      }
    } else if (m.starts_with(kNeedsValue)) {
      const std::string name = m.substr(kNeedsValue.size());
      if (!is_option_name(name)) fail(args, "a missing value for an unknown flag: " + m);
      if (args.empty() || args.back().find(name) == std::string::npos) {
        fail(args, "a missing value, but the last argument is not that option: " + m);
      }
    } else {
      fail(args, "an error of unknown form: " + m);
    }
  } else if (std::holds_alternative<dnspin::HelpRequest>(reading.outcome)) {
    if (!any_dash_argument(args)) fail(args, "help without any option");
  } else {
    const auto& s = std::get<dnspin::Settings>(reading.outcome);
    if (s.domain != defaults.domain && !from_some_argument(args, s.domain)) {
      fail(args, "a domain from nowhere");
    }
    if (s.subdomain != defaults.subdomain && !from_some_argument(args, s.subdomain)) {
      fail(args, "a prefix from nowhere");
    }
    if (s.apikey != defaults.apikey && !from_some_argument(args, s.apikey)) {
      fail(args, "a key from nowhere");
    }
    if (reading.key_values.empty() ? s.apikey != defaults.apikey
                                   : args[reading.key_values.back().arg].substr(
                                         reading.key_values.back().offset) != s.apikey) {
      fail(args, "the key is not the last key value found");
    }
    if (!any_dash_argument(args) &&
        (s.domain != defaults.domain || s.subdomain != defaults.subdomain ||
         s.apikey != defaults.apikey)) {
      fail(args, "settings changed without any option");
    }
  }

  // The usage text never shows the key, so it cannot depend on it.
  const std::string usage = dnspin::usage_text(program, defaults);
  if (!usage.starts_with("Usage of " + program + ":\n")) fail(args, "usage text without its head");
  dnspin::Settings other = defaults;
  other.apikey = program;
  if (dnspin::usage_text(program, other) != usage) fail(args, "the usage text depends on the key");
  return 0;
}
