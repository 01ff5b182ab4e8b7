/*
 * Opens libcurl with dlopen() and fills a table of its entry points by name. load() does the work
 * and returns either a full table or the reason for the failure. load_curl_library() keeps that
 * result in a static and hands out the table only when the error text is empty.
 */
#include "provider/curl_library.h"

#include <dlfcn.h>

namespace dnspin {
namespace {

struct Loaded {
  CurlLibrary library{};
  std::string error;  // empty when every entry point was found
};

template <typename F>
bool bind(void* handle, const char* name, F& slot, std::string& error) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string(DNSPIN_LIBCURL) + ": no symbol " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  // RTLD_NOW: a missing symbol shows here, not in the middle of a request.
  void* handle = dlopen(DNSPIN_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    out.error = why != nullptr ? why : DNSPIN_LIBCURL ": cannot be loaded";
    return out;
  }
  CurlLibrary& c = out.library;
  std::string& e = out.error;
  // The && chain stops at the first missing symbol, so `e` names that one and the slots after it
  // stay null.
  bind(handle, "curl_global_init", c.global_init, e) &&
      bind(handle, "curl_easy_init", c.easy_init, e) &&
      bind(handle, "curl_easy_setopt", c.easy_setopt, e) &&
      bind(handle, "curl_easy_perform", c.easy_perform, e) &&
      bind(handle, "curl_easy_cleanup", c.easy_cleanup, e) &&
      bind(handle, "curl_easy_strerror", c.easy_strerror, e) &&
      bind(handle, "curl_slist_append", c.slist_append, e) &&
      bind(handle, "curl_slist_free_all", c.slist_free_all, e) &&
      bind(handle, "curl_url", c.url, e) && bind(handle, "curl_url_set", c.url_set, e) &&
      bind(handle, "curl_url_get", c.url_get, e) &&
      bind(handle, "curl_url_cleanup", c.url_cleanup, e) &&
      bind(handle, "curl_url_strerror", c.url_strerror, e) &&
      bind(handle, "curl_free", c.free, e);
  return out;
}

}  // namespace

const CurlLibrary* load_curl_library(std::string* error) {
  // Initialization of a local static runs once even when several threads arrive together, the
  // others waiting for it. A failed load is kept too and not tried again.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace dnspin
