#include "http/https_only.h"

#include "http/curl_handles.h"

namespace dnspin {

// DNSPIN_WITHOUT_PROTOCOLS_STR builds this as against the headers of a
// libcurl before 7.85, which lack the option (tests/CMakeLists.txt).
// CURLOPT_PROTOCOLS is deprecated since 7.85 in favour of the text, and
// still read.
void allow_only_https(CURL* handle, std::string& failure) {
  if (!failure.empty()) return;
#if LIBCURL_VERSION_NUM >= 0x075500 && !defined(DNSPIN_WITHOUT_PROTOCOLS_STR)
  if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK) return;
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  set_option(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS), failure);
#pragma GCC diagnostic pop
}

}  // namespace dnspin
