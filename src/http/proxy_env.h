#pragma once

#include <string>
#include <string_view>

namespace dnspin {

// The proxy for HTTPS requests that the environment names: HTTPS_PROXY,
// else https_proxy; a variable that is empty counts as unset. Empty for none.
std::string_view https_proxy_variable();

// The proxy for an HTTPS request to `host`, from the environment:
// HTTPS_PROXY, else https_proxy, unless NO_PROXY, else no_proxy, names the
// host. A variable that is empty counts as unset. Returns the empty text for
// a direct connection. Requests go to https URLs only, so HTTP_PROXY and
// http_proxy are never read.
std::string proxy_for(std::string_view host);

// What separates the entries of a no-proxy list: commas and blanks.
inline constexpr std::string_view kNoProxySeparators = ", \t";

// True when the no-proxy list `list` names `host`. The list is comma- or
// blank-separated (kNoProxySeparators); "*" names every host; an entry names
// a host equal to it or any host below it ("example.com" and ".example.com"
// both name "www.example.com"). Letter case and a ":port" on an entry are
// ignored.
bool no_proxy_matches(std::string_view list, std::string_view host);

// The password in the proxy URL `proxy`, as written there (not decoded), as
// libcurl's URL parser reads a proxy ("http://user:secret@proxy:3128", the
// scheme optional). Where libcurl cannot read `proxy` at all, and may quote
// it whole in its failure, it is what follows the first ':' of the user part,
// which runs up to the last '@'. Empty when there is none.
std::string proxy_password(std::string_view proxy);

}  // namespace dnspin
