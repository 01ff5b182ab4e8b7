#pragma once

#include <string>
#include <string_view>

#include "settings.h"

namespace dnspin {

// The usage text: "Usage of <program>:" and one block per option in byte
// order of the names, each with its type word, description and, where one
// is shown, its default quoted. The domain's default is the installation's
// (none when empty); the prefix always shows its default; the key never.
std::string usage_text(std::string_view program, const Settings& defaults);

// Writes usage_text to standard error; a failed write is ignored.
void print_usage(std::string_view program, const Settings& defaults);

}  // namespace dnspin
