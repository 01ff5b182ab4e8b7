#pragma once

#include "provider/early_connection.h"
#include "provider/https_client.h"

namespace dnspin {

// The HTTPS client's module (DNSPIN_HTTPS_MODULE) and its one entry point,
// which open_https_client() looks up by name; the name carries the release
// (DNSPIN_MODULE_ENTRY), so that a program and a module of different
// releases never meet. The entry point sets libcurl
// up around `first_connection`, the TCP connection of the first request;
// with `warm_up_tls` it then does OpenSSL's first-use work (TlsWarmUp) before
// it returns. The client it returns is the caller's; the module stays loaded.
#define DNSPIN_TEXT(name) DNSPIN_TEXT_OF(name)
#define DNSPIN_TEXT_OF(name) #name
inline constexpr char kHttpsModuleEntry[] = DNSPIN_TEXT(DNSPIN_MODULE_ENTRY);
using MakeHttpsClient = HttpsClient* (*)(EarlyConnection&& first_connection, bool warm_up_tls);

}  // namespace dnspin
