#include "http/https_library.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace dnspin {

std::optional<std::string> start_https_library() {
  ::unsetenv("SSLKEYLOGFILE");
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return std::string("libcurl could not start: ") + curl_easy_strerror(rc);
  }
  return std::nullopt;
}

}  // namespace dnspin
