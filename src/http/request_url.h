#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace dnspin {

// One part of the URL `url` holds, as libcurl writes it; empty when it has
// none (or libcurl cannot give it).
std::string url_part(CURLU* url, CURLUPart which);

// A transport failure's text: `op` ("Get" or "parse"), a blank, `url` in
// double quotes (quote()), ": " and `cause`.
std::string failure_text(const char* op, std::string_view url, std::string_view cause);

}  // namespace dnspin
