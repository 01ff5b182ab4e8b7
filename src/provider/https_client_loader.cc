#include <dlfcn.h>

#include "provider/early_connection.h"
#include "provider/https_client.h"
#include "provider/https_module.h"

namespace dnspin {

std::unique_ptr<HttpsClient> open_https_client(const std::string& first_url, std::string& error) {
  EarlyConnection first_connection = connect_early(first_url);
  // Found through the program's run path: beside it in the build tree, in
  // its private library directory once installed. RTLD_NOW: a missing symbol
  // shows here, not in the middle of a request. The module is never closed.
  void* module = dlopen(DNSPIN_HTTPS_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : DNSPIN_HTTPS_MODULE ": cannot be loaded";
    return nullptr;
  }
  const auto make = reinterpret_cast<MakeHttpsClient>(dlsym(module, kHttpsModuleEntry));
  if (make == nullptr) {
    error = std::string(DNSPIN_HTTPS_MODULE) + ": no symbol " + kHttpsModuleEntry;
    return nullptr;
  }
  return std::unique_ptr<HttpsClient>(
      make(std::move(first_connection), first_url.starts_with("https:")));
}

}  // namespace dnspin
