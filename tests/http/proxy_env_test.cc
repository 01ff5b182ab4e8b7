#include "http/proxy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dnspin {
namespace {

TEST(NoProxyMatches, NamesHostsAndDomainsBelowThem) {
  struct Case {
    const char* list;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"", "www.namesilo.com", false},
      {"*", "www.namesilo.com", true},
      {"namesilo.com", "www.namesilo.com", true},
      {".namesilo.com", "www.namesilo.com", true},
      {"namesilo.com", "namesilo.com", true},
      {"silo.com", "www.namesilo.com", false},
      {"NameSilo.COM", "www.namesilo.com", true},
      {"localhost, namesilo.com:443", "www.namesilo.com", true},
      {"a.test,b.test", "www.namesilo.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"[::1]", "[::1]", true},
  };
  for (const Case& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.want) << c.list;
}

TEST(ProxyPassword, IsWhatFollowsTheUserUpToTheLastAt) {
  struct Case {
    const char* proxy;
    const char* want;
  };
  const Case cases[] = {
      {"http://user:Pr0xyS3cret@proxy.test:3128", "Pr0xyS3cret"},
      {"user:Pr0xyS3cret@bad host:1", "Pr0xyS3cret"},
      {"socks5h://u:p:w@d@proxy.test", "p:w@d"},
      {"http://u:p%40ss@proxy.test", "p%40ss"},
      {"http://u:@proxy.test", ""},
      {"http://user@proxy.test:3128", ""},
      {"http://proxy.test:3128", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_password(c.proxy), c.want) << c.proxy;
}

void unset_proxy_variables() {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
}

TEST(ProxyFor, UpperCaseFirstThenLowerCaseAndNoProxy) {
  unset_proxy_variables();
  EXPECT_EQ(proxy_for("h.test"), "");
  setenv("https_proxy", "http://lower:1", 1);
  EXPECT_EQ(proxy_for("h.test"), "http://lower:1");
  setenv("HTTPS_PROXY", "", 1);
  EXPECT_EQ(proxy_for("h.test"), "http://lower:1");
  setenv("HTTPS_PROXY", "http://upper:1", 1);
  EXPECT_EQ(proxy_for("h.test"), "http://upper:1");
  setenv("HTTP_PROXY", "http://plain:1", 1);  // for plain HTTP, which is never used
  EXPECT_EQ(proxy_for("h.test"), "http://upper:1");
  setenv("no_proxy", "h.test", 1);
  EXPECT_EQ(proxy_for("h.test"), "");
  setenv("NO_PROXY", "other.test", 1);
  EXPECT_EQ(proxy_for("h.test"), "http://upper:1");
  unset_proxy_variables();
}

}  // namespace
}  // namespace dnspin
