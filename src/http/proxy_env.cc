#include "http/proxy_env.h"

#include <cstdlib>

#include "http/curl_handles.h"
#include "text.h"

namespace dnspin {
namespace {

std::string_view env(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// "[::1]:8080" -> "::1", "example.com:443" -> "example.com", "::1" -> "::1".
std::string_view strip_port(std::string_view entry) {
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    return close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
  }
  const size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);
  }
  return entry;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  std::string name = lower_case(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(kNoProxySeparators, at);
    std::string_view entry = list.substr(at, end == std::string_view::npos ? list.npos : end - at);
    at = end == std::string_view::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string want = lower_case(strip_port(entry));
    while (!want.empty() && want.front() == '.') want.erase(0, 1);
    while (!want.empty() && want.back() == '.') want.pop_back();
    if (want.empty()) continue;
    if (name == want) return true;
    if (name.size() > want.size() && name.ends_with(want) &&
        name[name.size() - want.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string proxy_password(std::string_view proxy) {
  const CurlPtr<CURLU> url(curl_url());
  const std::string text(proxy);
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                          CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* password = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) return {};
    const CurlPtr<char> owned(password);
    return password;
  }
  if (const size_t scheme = proxy.find("://"); scheme != std::string_view::npos) {
    proxy.remove_prefix(scheme + 3);
  }
  const size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view user = proxy.substr(0, at);
  const size_t colon = user.find(':');
  return std::string(colon == std::string_view::npos ? std::string_view() : user.substr(colon + 1));
}

std::string_view https_proxy_variable() { return env("HTTPS_PROXY", "https_proxy"); }

std::string proxy_for(std::string_view host) {
  const std::string_view proxy = https_proxy_variable();
  if (proxy.empty()) return {};
  if (no_proxy_matches(env("NO_PROXY", "no_proxy"), host)) return {};
  return std::string(proxy);
}

}  // namespace dnspin
