#include "http/request_url.h"

#include "http/curl_handles.h"
#include "quote.h"

namespace dnspin {
std::string url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return {};
  CurlPtr<char> owned(raw);
  return raw;
}

std::string failure_text(const char* op, std::string_view url, std::string_view cause) {
  std::string text = op;
  text += ' ';
  text += quote(url);
  text += ": ";
  text += cause;
  return text;
}

}  // namespace dnspin
