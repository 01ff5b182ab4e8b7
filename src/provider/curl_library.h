#pragma once

#include <curl/curl.h>

#include <string>

namespace dnspin {

// The libcurl entry points dnspin uses, bound at run time.
//
// Debian's libcurl brings in some thirty libraries of its own (LDAP,
// Kerberos, GnuTLS, SSH, ...). Mapped and relocated by the loader before
// main(), they cost every pass some 6 ms of wall time before the first byte
// is sent. Loaded with dlopen() instead, while the first TCP handshake is in
// flight (see EarlyConnection), the same work costs the pass nothing.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Loads libcurl (its soname, DNSPIN_LIBCURL) the first time it is called;
// every call returns the first call's result. Returns nullptr, with `*error`
// (when given) set to the loader's message, when the library or one of the
// entry points cannot be found. The library stays loaded for the life of the
// process.
const CurlLibrary* load_curl_library(std::string* error = nullptr);

}  // namespace dnspin
