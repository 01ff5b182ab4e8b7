#pragma once

#include "provider/early_connection.h"
#include "provider/https_client.h"

namespace dnspin {

// The HTTPS client's module (DNSPIN_HTTPS_MODULE) and its one entry point,
// which open_https_client() looks up by name. The entry point sets libcurl
// up around `first_connection`, the TCP connection of the first request;
// with `warm_up_tls` it then does OpenSSL's first-use work (TlsWarmUp) before
// it returns. The client it returns is the caller's; the module stays loaded.
inline constexpr char kHttpsModuleEntry[] = "dnspin_make_https_client";
using MakeHttpsClient = HttpsClient* (*)(EarlyConnection&& first_connection, bool warm_up_tls);

}  // namespace dnspin
