#pragma once

#include <optional>
#include <string>

#include "settings.h"

namespace dnspin {

// The installation's defaults, read from its settings file.
struct SettingsFileReading {
  Settings defaults;                 // domain and apikey from the file; prefix "*.home."
  std::optional<std::string> error;  // one line naming the file (and line) when unusable
};

// Reads `path`: lines "name = value" with the names domain and apikey, blank
// lines and lines starting with '#'. The value is the rest of the line after
// '=', blanks around it removed; it may be empty. A missing file gives empty
// defaults. A file that cannot be read, a malformed line or an unknown name is
// an error, and so is a file that group or others may write, or one holding
// a non-empty apikey that group or others may read. The file's owner does not
// matter.
SettingsFileReading read_settings_file(const std::string& path);

// The file the installation keeps its defaults in, fixed at build time.
const char* installation_settings_path();

}  // namespace dnspin
