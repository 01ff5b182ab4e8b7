#include "http/https_only.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http/curl_handles.h"

// Built twice: into the unit tests, and into dnspin_curl_floor_test with
// DNSPIN_WITHOUT_PROTOCOLS_STR, as against the headers of libcurl 7.80, which
// takes the path that a libcurl before 7.85 runs.

namespace dnspin {
namespace {

// A port of 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd_ >= 0 && ::bind(fd_, any, size) == 0 && ::getsockname(fd_, any, &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(AllowOnlyHttps, RefusesEveryOtherSchemeBeforeConnecting) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string at = "127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string url;
    bool refused;  // as a scheme not allowed
  };
  const Case cases[] = {
      {"https://" + at + "/", false}, {"http://" + at + "/", true},
      {"ftp://" + at + "/", true},    {"file:///etc/passwd", true},
      {"gopher://" + at + "/", true}, {"HTTPS://" + at + "/", false},
  };
  for (const Case& c : cases) {
    CurlPtr<CURL> h(curl_easy_init());
    ASSERT_TRUE(h);
    std::string failure;
    allow_only_https(h.get(), failure);
    EXPECT_EQ(failure, "");
    // Bounds on a connection to the refusing port, which ends at once.
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(h.get(), CURLOPT_URL, c.url.c_str());
    const CURLcode rc = curl_easy_perform(h.get());
    EXPECT_EQ(rc == CURLE_UNSUPPORTED_PROTOCOL, c.refused) << c.url << ": " << rc;
    EXPECT_NE(rc, CURLE_OK) << c.url;
  }
}

}  // namespace
}  // namespace dnspin
