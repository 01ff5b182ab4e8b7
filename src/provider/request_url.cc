/*
 * Reads parts of a parsed URL, reduces a URL to a form in which equivalent spellings compare
 * equal, and words failures. request_identity() edits a duplicate, so the caller's handle keeps
 * its URL, and passes what follows the scheme through normal_percent_encoding().
 */
#include "provider/request_url.h"

#include "log/quote.h"
#include "provider/curl_handles.h"
#include "text.h"

namespace dnspin {
namespace {

// `text` with each %HH of an unreserved character decoded and the others'
// hex digits in upper case.
std::string normal_percent_encoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    // A malformed escape loses nothing: its '%' is copied and the next character is examined
    // afresh.
    if (low < 0) {
      out += text[i];
      continue;
    }
    const char decoded = static_cast<char>(high * 16 + low);
    if (is_unreserved(decoded)) {
      out += decoded;
    } else {
      out += '%';
      out += kHexDigitsUpper[high];
      out += kHexDigitsUpper[low];
    }
    // Skips both digits, so decoded output is never decoded again: "%2541" stays as it is.
    i += 2;
  }
  return out;
}

}  // namespace

std::string url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  // An absent part and a failed read both give an empty string.
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return {};
  CurlPtr<char> owned(raw);
  return raw;
}

std::string request_identity(CURLU* url) {
  const CurlPtr<CURLU> copy(curl_url_dup(url));
  if (!copy) return url_part(url, CURLUPART_URL);
  std::string host = lower_case(url_part(copy.get(), CURLUPART_HOST));
  if (host.ends_with('.')) host.pop_back();
  char* raw = nullptr;
  if (curl_url_set(copy.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      curl_url_set(copy.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_get(copy.get(), CURLUPART_URL, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) {
    return url_part(url, CURLUPART_URL);
  }
  const CurlPtr<char> owned(raw);
  const std::string_view written(raw);
  const size_t after_scheme = written.find("://");
  if (after_scheme == std::string_view::npos) return std::string(written);
  return lower_case(written.substr(0, after_scheme)) + "://" +
         normal_percent_encoding(written.substr(after_scheme + 3));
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
