#pragma once

#include <string>

namespace dnspin {

// The three option values of one invocation, filled once by parse_options
// (app/) and read by the URL forms (registrar/); it stands beside both.
struct Settings {
  std::string domain;                 // the registered domain, e.g. "example.com"
  std::string subdomain = "*.home.";  // the host prefix (option "prefix"), joined to domain as is
  std::string apikey;                 // the account's API key
};

}  // namespace dnspin
