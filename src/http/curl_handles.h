#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace dnspin {

// Owners of libcurl's handles, lists and strings.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The name libcurl gives `option` ("PROTOCOLS_STR"), or its number.
inline std::string option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return known != nullptr ? known->name : std::to_string(option);
}

// curl_easy_setopt with its result checked. `failure` keeps the first
// refusal ("libcurl refused option PROTOCOLS_STR: ..."), so that a libcurl
// without an option the client relies on (the https-only restriction, a
// bound) makes the request fail instead of going out without it; once
// `failure` is set, later calls set nothing.
template <typename T>
void set_option(CURL* handle, CURLoption option, T value, std::string& failure) {
  if (!failure.empty()) return;
  if (const CURLcode rc = curl_easy_setopt(handle, option, value); rc != CURLE_OK) {
    failure = "libcurl refused option " + option_name(option) + ": " + curl_easy_strerror(rc);
  }
}

}  // namespace dnspin
