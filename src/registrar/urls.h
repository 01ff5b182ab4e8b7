#pragma once

#include <string>
#include <string_view>

#include "settings.h"

namespace dnspin {

// The host name of the registrar's HTTPS API, fixed when the program is built.
std::string_view api_host();

// `subdomain` with every trailing dot removed: "*.home." gives "*.home".
std::string record_host(std::string_view subdomain);

// The full name of the record that add_record_url() creates for `settings`:
// the record host, a dot and the domain, or the domain alone when the record
// host is empty. This is the host the pass looks for in the record list.
std::string record_name(const Settings& settings);

// True when `a` and `b` name the same host as DNS compares names: ASCII
// letters in either case, and one final dot on either ignored.
bool same_host_name(std::string_view a, std::string_view b);

// True when `listed`, the host of a record-list entry, names the record of
// `settings` in either form the registrar has listed hosts in: the full
// name (record_name()), or the name relative to the domain (the record
// host), which for the domain itself is also "@" or the empty host. Each
// form compares as same_host_name() does. So a record literally named
// "home.example.com.example.com" is not told apart from "home.example.com".
bool names_record(std::string_view listed, const Settings& settings);

// The URLs of the three API operations. Values are inserted byte for byte,
// without any escaping; these never fail.
std::string list_records_url(const Settings& settings);
std::string update_record_url(const Settings& settings, std::string_view record_id,
                              std::string_view address);
std::string add_record_url(const Settings& settings, std::string_view address);

}  // namespace dnspin
