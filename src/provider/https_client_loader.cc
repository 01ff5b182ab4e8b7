#include <dlfcn.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "provider/early_connection.h"
#include "provider/https_client.h"
#include "provider/https_module.h"

namespace dnspin {
namespace {

// The directory of this program's file, symbolic links resolved; empty when
// it cannot be told (no /proc, and a name that no longer resolves).
std::string program_directory() {
  std::string file;
  char link[PATH_MAX];
  if (const ssize_t n = readlink("/proc/self/exe", link, sizeof link); n > 0 && n < PATH_MAX) {
    file.assign(link, static_cast<size_t>(n));
  } else if (const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    if (char* real = realpath(name, nullptr)) {
      file = real;
      std::free(real);
    }
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// `dir` followed by the relative path `rest`, its leading "../" taken off
// `dir`: "/usr/bin" and "../lib/dnspin" give "/usr/lib/dnspin".
std::string joined(std::string dir, std::string_view rest) {
  while (rest.starts_with("../") && !dir.empty()) {
    rest.remove_prefix(3);
    dir.erase(dir.rfind('/'));
  }
  return dir + '/' + std::string(rest);
}

// Why `path` (the module, or its directory) must not be trusted with this
// program's rights: someone other than root or this user owns it, or anyone
// may write to it. Empty when it may be trusted.
std::string distrust(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};  // missing: dlopen() says so
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return path + ": not loaded: owned by another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0) return path + ": not loaded: anyone may write to it";
  return {};
}

// The module is looked for beside the program, as in a build tree, then
// where an installation puts it relative to the program. (The program's run
// path would not do: the loader takes it from the object that calls
// dlopen(), which a sanitizer's interceptor makes its own library.) A module
// or module directory that others could have written is refused, as a
// program file would be.
void* load_module(std::string& error) {
  const std::string dir = program_directory();
  if (dir.empty()) {
    error = DNSPIN_HTTPS_MODULE ": cannot tell where this program is, to look for it";
    return nullptr;
  }
  const std::string beside = dir + "/" DNSPIN_HTTPS_MODULE;
  const std::string path = access(beside.c_str(), F_OK) == 0
                               ? beside
                               : joined(dir, DNSPIN_MODULE_FROM_PROGRAM "/" DNSPIN_HTTPS_MODULE);
  for (const std::string& checked : {path.substr(0, path.rfind('/')), path}) {
    if (std::string why = distrust(checked); !why.empty()) {
      error = std::move(why);
      return nullptr;
    }
  }
  // RTLD_NOW: a missing symbol shows here, not in the middle of a request.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : path + ": cannot be loaded";
  }
  return module;
}

}  // namespace

std::unique_ptr<HttpsClient> open_https_client(const std::string& first_url, std::string& error) {
  EarlyConnection first_connection = connect_early(first_url);
  void* module = load_module(error);  // never closed: the client's code lives in it
  if (module == nullptr) return nullptr;
  const auto make = reinterpret_cast<MakeHttpsClient>(dlsym(module, kHttpsModuleEntry));
  if (make == nullptr) {
    error = std::string(DNSPIN_HTTPS_MODULE) + ": no symbol " + kHttpsModuleEntry;
    return nullptr;
  }
  return std::unique_ptr<HttpsClient>(
      make(std::move(first_connection), first_url.starts_with("https:")));
}

}  // namespace dnspin
