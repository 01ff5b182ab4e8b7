#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace dnspin {

// One part of the URL `url` holds, as libcurl writes it; empty when it has
// none (or libcurl cannot give it).
std::string url_part(CURLU* url, CURLUPart which);

// The request that `url` names, written so that two spellings of one request
// come out the same (RFC 3986's normalisation): no fragment, which never goes
// on the wire; no default port; scheme and host in lower case, the host
// without one final dot; percent-encoded unreserved characters decoded and
// every other percent-encoding in upper-case hex. The change goes to each of
// these at most once.
std::string request_identity(CURLU* url);

// A transport failure's text: `op` ("Get" or "parse"), a blank, `url` in
// double quotes (quote()), ": " and `cause`.
std::string failure_text(const char* op, std::string_view url, std::string_view cause);

}  // namespace dnspin
