/*
 * Two URLs count as one request when request_identity() gives the same text for both. Each URL is
 * first parsed by libcurl, and the text is built from the parsed handle.
 */
#include "provider/request_url.h"

#include <gtest/gtest.h>

#include "provider/curl_handles.h"

namespace dnspin {
namespace {

std::string identity(const char* url) {
  const CurlPtr<CURLU> parsed(curl_url());
  EXPECT_EQ(curl_url_set(parsed.get(), CURLUPART_URL, url, 0), CURLUE_OK) << url;
  return request_identity(parsed.get());
}

// Spellings of one request come out the same; another request does not.
TEST(RequestIdentity, IsTheSameForEverySpellingOfOneRequest) {
  const std::string want = "https://h.test/api/x?k=v%2F";
  // The fragment, the default port and the dot after the host drop out, and scheme and host become
  // lowercase. "%78" turns into the plain "x", while "%2f" stays escaped with its digits in
  // capitals.
  for (const char* same : {
           "https://h.test/api/x?k=v%2F",
           "https://h.test/api/x?k=v%2F#fragment",
           "https://h.test:443/api/x?k=v%2F",
           "HTTPS://H.Test/api/x?k=v%2F",
           "https://h.test./api/x?k=v%2F",
           "https://h.test/api/%78?k=v%2f",
       }) {
    EXPECT_EQ(identity(same), want) << same;
  }
  // Case counts in path and query, and an escaped slash is not the same as a plain one.
  for (const char* other : {
           "https://h.test/api/X?k=v%2F",
           "https://h.test:8443/api/x?k=v%2F",
           "https://h.test/api/x?k=v/",
           "https://h.test/api/x?k=V%2F",
       }) {
    EXPECT_NE(identity(other), want) << other;
  }
}

}  // namespace
}  // namespace dnspin
