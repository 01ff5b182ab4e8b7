/*
 * Starts the TCP connection to a request's first hop, the server or its proxy, ahead of its use.
 * connect_early() picks the hop from the URL and the proxy settings, the EarlyConnection
 * constructor looks up the name and begins a non-blocking connect, and take() later waits for the
 * outcome and hands over the descriptor. Where a step cannot go on, the result is simply no early
 * socket; a failed name lookup also leaves a text in lookup_failure_.
 */
#include "provider/early_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "provider/proxy_env.h"
#include "provider/url_text.h"

namespace dnspin {
namespace {

using Clock = std::chrono::steady_clock;

// Empty text fails too, which is how an empty host, or a colon with no port digits after it, gets
// refused.
bool all_of(std::string_view text, bool (*allowed)(char)) {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return !text.empty();
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool ipv6_char(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// The port for a URL that names none. As in libcurl, a proxy with scheme http gets 1080, not 80.
// The socks schemes count only for a proxy; anything else gives nullopt, and read_hop_address()
// then gives up.
std::optional<int> default_port(std::string_view scheme, bool is_proxy) {
  if (scheme == "https") return 443;
  if (scheme == "http") return is_proxy ? 1080 : 80;
  if (is_proxy && (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
                   scheme == "socks5h")) {
    return 1080;
  }
  return std::nullopt;
}

// "host:port:addr,[addr6]", what CURLOPT_RESOLVE takes for one host.
std::string resolve_entry_for(const HopAddress& hop, const addrinfo* found) {
  std::string entry = hop.host + ':' + std::to_string(hop.port) + ':';
  bool first = true;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    }
    if (raw == nullptr || inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (!first) entry += ',';
    first = false;
    entry += a->ai_family == AF_INET6 ? '[' + std::string(text) + ']' : std::string(text);
  }
  // `first` is still true when no address could be printed; an empty string then stands for "no
  // entry", not a host and port with nothing behind them.
  return first ? std::string() : entry;
}

bool is_address_literal(const std::string& host) {
  unsigned char raw[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

// Whether this machine can make IPv6 sockets at all; libcurl asks for IPv4
// addresses alone where it cannot.
bool ipv6_works() {
  // A datagram socket is enough to ask the kernel for the address family, and nothing is sent.
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Each length is checked before `a` is read as the wider structure. For IPv6 the scope counts as
// well, since the same link-local address on two interfaces means two different peers; the flow
// label is not compared.
bool same_endpoint(const sockaddr* a, socklen_t a_length, const sockaddr_storage& b) {
  if (a_length < static_cast<socklen_t>(sizeof(sa_family_t)) || a->sa_family != b.ss_family) {
    return false;
  }
  if (a->sa_family == AF_INET && a_length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto& x = *reinterpret_cast<const sockaddr_in*>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6 && a_length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto& x = *reinterpret_cast<const sockaddr_in6*>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

}  // namespace

std::optional<HopAddress> read_hop_address(std::string_view url, bool is_proxy) {
  HopAddress hop;
  hop.proxy = is_proxy;
  if (const size_t sep = url.find("://"); sep != std::string_view::npos) {
    hop.scheme = lower_case(url.substr(0, sep));
    url.remove_prefix(sep + 3);
  } else if (is_proxy) {
    hop.scheme = "http";
  } else {
    return std::nullopt;
  }
  const std::optional<int> port = default_port(hop.scheme, is_proxy);
  if (!port) return std::nullopt;
  hop.port = *port;

  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  // The authority already ends before the path, so an '@' there is not seen; taking the last one
  // keeps an '@' within the user part from cutting the host short.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hop.host = lower_case(authority.substr(1, close - 1));
    if (!all_of(hop.host, ipv6_char)) return std::nullopt;
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    hop.host = lower_case(authority.substr(0, colon));
    // all_of() has to come first: it refuses an empty host, on which back() would be undefined.
    if (!all_of(hop.host, name_char) || hop.host.back() == '.') return std::nullopt;
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    // The limit of five digits keeps std::stoi() within an int: 99999 still converts and is then
    // refused by the range check, as 0 is.
    if (rest[0] != ':' || digits.size() > 5 || !all_of(digits, digit)) return std::nullopt;
    hop.port = std::stoi(std::string(digits));
    if (hop.port < 1 || hop.port > 65535) return std::nullopt;
  }
  return hop;
}

// The name lookup blocks the caller; the connect does not. An early return before the socket is
// made leaves nothing for take() to hand over.
EarlyConnection::EarlyConnection(const HopAddress& hop, bool ipv4_only) {
  if (hop.host == "localhost" || hop.host.ends_with(".localhost")) return;
  const bool literal = is_address_literal(hop.host);
  addrinfo hints{};
  // As libcurl asks: IPv4 alone where IPv6 is off or not wanted.
  hints.ai_family = ipv4_only || !ipv6_works() ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = literal ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (getaddrinfo(hop.host.c_str(), std::to_string(hop.port).c_str(), &hints, &found) != 0) {
    if (!literal) {
      lookup_failure_ = std::string("Could not resolve ") + (hop.proxy ? "proxy: " : "host: ") + hop.host;
    }
    return;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  if (!literal) resolve_entry_ = resolve_entry_for(hop, found);
  if (found->ai_addrlen > sizeof address_) return;

  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        found->ai_protocol);
  if (fd < 0) return;
  socket_.reset(fd);
  // Kept so that take() can tell whether the caller wants this same endpoint. Only the first
  // address found is tried.
  std::memcpy(&address_, found->ai_addr, found->ai_addrlen);
  length_ = found->ai_addrlen;
  // EINPROGRESS is the normal answer of a non-blocking connect; take() learns later how it ended.
  if (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) socket_.reset();
}

void EarlyConnection::Socket::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Returns the connected descriptor, which the caller then owns, or -1. On another endpoint, a
// timeout or a failed connect the early socket is closed here.
int EarlyConnection::take(const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (socket_.get() < 0) return -1;
  if (!same_endpoint(address, length, address_)) {
    socket_.reset();
    return -1;
  }
  pollfd watched{socket_.get(), POLLOUT, 0};
  for (;;) {
    // Worked out anew each round, so interrupted waits do not add up past the deadline. Rounding
    // up turns 0.4 ms into 1 ms instead of a poll that does not wait; a deadline already past
    // gives 0, one last look.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(&watched, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) {
      socket_.reset();
      return -1;
    }
  }
  int error = 0;
  socklen_t size = sizeof error;
  // poll() also wakes for a connect that failed, so only SO_ERROR tells whether the connection
  // stands.
  if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    socket_.reset();
    return -1;
  }
  return socket_.release();
}

EarlyConnection connect_early(std::string_view url) {
  if (has_control_byte(url)) return {};
  const std::optional<HopAddress> target = read_hop_address(url, false);
  if (!target) return {};
  const std::string proxy = proxy_for(target->scheme, target->host);
  if (proxy.empty()) return EarlyConnection(*target, true);
  const std::optional<HopAddress> via = read_hop_address(proxy, true);
  // A proxy that cannot be read means no early connection at all, not a direct one that would go
  // round the proxy.
  if (!via) return {};
  return EarlyConnection(*via, false);
}

}  // namespace dnspin
