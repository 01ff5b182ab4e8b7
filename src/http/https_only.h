#pragma once

#include <curl/curl.h>

#include <string>

namespace dnspin {

// Restricts `handle` to https: libcurl refuses a URL of any other scheme
// given to it (CURLE_UNSUPPORTED_PROTOCOL) before it connects anywhere. It
// takes CURLOPT_PROTOCOLS_STR where libcurl has it (7.85 and later), else
// CURLOPT_PROTOCOLS, the bitmask that libcurl 7.80 to 7.84 read: a binary
// built with newer headers may run on such a libcurl, which the package's
// Depends admit. `failure` is set as by set_option() when libcurl refuses
// both.
void allow_only_https(CURL* handle, std::string& failure);

}  // namespace dnspin
