/*
 * Two things are tested here: how a URL or proxy setting is read into the address of the first
 * hop, and how a connection started early is handed to a later request for that address. The
 * connection tests use real loopback sockets: Listener supplies a port, EarlyConnection is given
 * the hop, and take() is asked for the socket with an address and a deadline. A result of -1 means
 * there is nothing to hand over, and the caller has to connect for itself.
 */
#include "provider/early_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace dnspin {
namespace {

using std::chrono::steady_clock;

// A readable hop comes out with a lowercase scheme and host, no user info and no brackets around
// an IPv6 address. Without a port, https gives 443 and plain http gives 80, but an http or SOCKS
// proxy gives 1080. A proxy without a scheme counts as http, whereas a URL without one is not read
// at all.
TEST(ReadHopAddress, ReadsThePlainFormsAndLeavesTheRestToLibcurl) {
  struct Case {
    const char* text;
    bool is_proxy;
    std::optional<HopAddress> want;
  };
  // A port must be digits giving 1 to 65535, so 0, 65536, "443x" and an empty port are turned
  // down. So is "00000443", although its number would be in range.
  const Case cases[] = {
      {"https://www.namesilo.com/api/dnsListRecords?version=1", false,
       HopAddress{"https", "www.namesilo.com", 443}},
      {"https://WWW.NameSilo.com:8443?x", false, HopAddress{"https", "www.namesilo.com", 8443}},
      {"http://127.0.0.1/", false, HopAddress{"http", "127.0.0.1", 80}},
      {"https://[::1]:9/a", false, HopAddress{"https", "::1", 9}},
      {"https://user:pw@host.test/", false, HopAddress{"https", "host.test", 443}},
      {"127.0.0.1:3128", true, HopAddress{"http", "127.0.0.1", 3128, true}},
      {"proxy.test", true, HopAddress{"http", "proxy.test", 1080, true}},
      {"http://u:p@proxy.test:8080/", true, HopAddress{"http", "proxy.test", 8080, true}},
      {"HTTPS://proxy.test", true, HopAddress{"https", "proxy.test", 443, true}},
      {"socks5h://[::1]", true, HopAddress{"socks5h", "::1", 1080, true}},
      // Left to libcurl: other schemes, unusual hosts, bad ports.
      {"ftp://host.test/", false, std::nullopt},
      {"www.namesilo.com/api", false, std::nullopt},
      {"socks5://proxy.test", false, std::nullopt},
      {"gopher://proxy.test", true, std::nullopt},
      {"https://b\xc3\xbc" "cher.test/", false, std::nullopt},
      {"https://bad host/", false, std::nullopt},
      {"https://host.test./", false, std::nullopt},
      {"https://%68ost.test/", false, std::nullopt},
      {"https:///path", false, std::nullopt},
      {"https://[::1/", false, std::nullopt},
      {"https://[fe80::1%25eth0]/", false, std::nullopt},
      {"https://host.test:/", false, std::nullopt},
      {"https://host.test:0/", false, std::nullopt},
      {"https://host.test:65536/", false, std::nullopt},
      {"https://host.test:443x/", false, std::nullopt},
      {"https://host.test:00000443/", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_hop_address(c.text, c.is_proxy), c.want) << c.text;
}

// A listening socket on 127.0.0.1 and its address.
class Listener {
 public:
  // The port is left at zero for bind(), so the system picks a free one and tests running at once
  // do not collide. getsockname() then writes the chosen port back into address_, which is why it
  // has to come after bind(). No accept() is needed: the system completes connections into the
  // listen queue by itself.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address_), length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
      // gtest's fatal assertions return from the function and cannot be used in a constructor, so
      // this marks the test as failed and goes on.
      ADD_FAILURE() << "no listener";
    }
  }
  ~Listener() { close(fd_); }
  int port() const { return ntohs(address_.sin_port); }
  // Points into this object, so it is good only as long as the Listener lives. It still gives the
  // old port after stop().
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  // Stops listening: a connection to the port is refused from then on.
  void stop() {
    close(fd_);
    // The system may give the closed number to the next socket opened. With -1 here the destructor
    // cannot close that one by mistake.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// A deadline counted from the moment of the call, so each take() in a test gets its own five
// seconds.
steady_clock::time_point soon() { return steady_clock::now() + std::chrono::seconds(5); }

TEST(EarlyConnection, HandsOverItsSocketToAConnectionToTheSameAddress) {
  Listener listener;
  EarlyConnection early(HopAddress{"http", "127.0.0.1", listener.port()}, true);
  EXPECT_EQ(early.resolve_entry(), "");  // an address literal needs no resolving
  const int fd = early.take(listener.address(), sizeof(sockaddr_in), soon());
  // Fatal on purpose: the calls below need a real descriptor.
  ASSERT_GE(fd, 0);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Asks the socket itself whom it is connected to, which shows that it is connected and to which
  // port.
  ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
  EXPECT_EQ(ntohs(peer.sin_port), listener.port());
  // After a successful take() the descriptor belongs to the caller, who has to close it.
  close(fd);
  EXPECT_EQ(early.take(listener.address(), sizeof(sockaddr_in), soon()), -1);  // taken once
}

// Both listeners are open at the same time, so their ports differ while the IP address is the
// same. The port alone is enough to make an address another one.
TEST(EarlyConnection, KeepsItsSocketFromAConnectionToAnotherAddress) {
  Listener listener;
  Listener other;
  EarlyConnection early(HopAddress{"http", "127.0.0.1", listener.port()}, true);
  EXPECT_EQ(early.take(other.address(), sizeof(sockaddr_in), soon()), -1);
  // The address is now the right one, yet the answer stays -1: the mismatch before it used up the
  // early connection.
  EXPECT_EQ(early.take(listener.address(), sizeof(sockaddr_in), soon()), -1);  // closed by then
}

TEST(EarlyConnection, LeavesARefusedConnectionToTheCaller) {
  Listener listener;
  listener.stop();
  EarlyConnection early(HopAddress{"http", "127.0.0.1", listener.port()}, true);
  EXPECT_EQ(early.take(listener.address(), sizeof(sockaddr_in), soon()), -1);
}

// A host given by name: libcurl is told the addresses found, in order, so
// that it picks the one connected to. This machine's own name is the one name
// that resolves without a network.
TEST(EarlyConnection, TellsLibcurlTheAddressesFoundForAName) {
  char name[256] = {};
  // One byte less than the array is offered, so the name ends in a zero even if it had to be cut.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  // IPv4 only, to match the `true` given to EarlyConnection below; otherwise the two lists could
  // differ. The socket type keeps an address from being listed once for each type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, "9", &hints, &found) != 0) GTEST_SKIP() << name << " does not resolve";
  std::string want = std::string(name) + ":9:";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
              sizeof text);
    want += std::string(a == found ? "" : ",") + text;
  }
  freeaddrinfo(found);
  const auto hop = read_hop_address(std::string("http://") + name + ":9/", false);
  if (!hop) GTEST_SKIP() << name << " is not a plain host name";
  EXPECT_EQ(EarlyConnection(*hop, true).resolve_entry(), want);
}

// The listener is up throughout, so -1 here cannot come from a refused connection. Names below
// localhost are treated like localhost itself.
TEST(EarlyConnection, ConnectsNowhereForHostsLibcurlResolvesItself) {
  Listener listener;
  for (const char* host : {"localhost", "api.localhost"}) {
    EarlyConnection early(HopAddress{"http", host, listener.port()}, true);
    EXPECT_EQ(early.resolve_entry(), "") << host;
    EXPECT_EQ(early.take(listener.address(), sizeof(sockaddr_in), soon()), -1) << host;
  }
}

// The `true` asks for IPv4 only, and an address literal of the other family gives no socket to
// hand over.
TEST(EarlyConnection, LeavesAnIpv6AddressAloneWhenOnlyIpv4IsWanted) {
  EarlyConnection early(HopAddress{"https", "::1", 443}, true);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  EXPECT_EQ(early.take(reinterpret_cast<sockaddr*>(&any), sizeof any, soon()), -1);
}

}  // namespace
}  // namespace dnspin
