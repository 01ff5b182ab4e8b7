#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dnspin {

// Where a request's TCP connection goes: to its proxy, or else to its host.
struct HopAddress {
  std::string scheme;  // the URL's or the proxy's, lower case ("http" for a bare proxy)
  std::string host;    // a name or an address literal, without brackets
  int port = 0;
  bool proxy = false;  // the hop is the request's proxy
  bool operator==(const HopAddress&) const = default;
};

// The scheme, host and port of `url` ("scheme://[user@]host[:port][/...]").
// A proxy setting without "scheme://" reads as http. The port defaults as
// libcurl's does: 443 for https, 80 for an http URL, 1080 for an http or
// SOCKS proxy. Returns nullopt for anything outside these plain forms
// (another scheme, a host with characters beyond letters, digits, '-', '.'
// and '_', a bad port), which is left for libcurl to read.
std::optional<HopAddress> read_hop_address(std::string_view url, bool is_proxy);

// A TCP connection to a request's first hop, opened before libcurl is loaded
// so that the TCP handshake and the loading overlap. libcurl takes the socket
// over (take()) when it connects to the same address. Whatever this cannot
// vouch for is left to libcurl, which then connects and reports failures as
// it always does: a name that does not resolve, a connection that fails, and
// "localhost", which libcurl resolves itself.
class EarlyConnection {
 public:
  EarlyConnection() = default;
  // Starts a non-blocking connect to the first address found for `hop`;
  // IPv4 addresses only when `ipv4_only`.
  EarlyConnection(const HopAddress& hop, bool ipv4_only);

  // When the hop's name did not resolve: libcurl's words for that, "Could
  // not resolve host: NAME" (or "proxy: NAME"). The request fails with them
  // rather than have libcurl look the name up a second time, which could
  // double a lookup that runs into the resolver's timeouts. Empty otherwise.
  const std::string& lookup_failure() const { return lookup_failure_; }

  // When the connection's set-up began, name lookup included: the bounds of
  // the request it serves count from here.
  std::chrono::steady_clock::time_point started() const { return started_; }

  // For a hop given by name, every address found for it as a CURLOPT_RESOLVE
  // entry ("host:port:addr,[addr6]"), so that libcurl's choice of address is
  // this one's; empty otherwise.
  const std::string& resolve_entry() const { return resolve_entry_; }

  // Hands over the socket if `address` is the one it connects to and its
  // handshake completes by `deadline`; the socket is then the caller's.
  // Returns -1 otherwise, having closed it. Only the first call can succeed.
  int take(const sockaddr* address, socklen_t length,
           std::chrono::steady_clock::time_point deadline);

 private:
  // A descriptor, closed with its owner and handed on when that moves.
  class Socket {
   public:
    Socket() = default;
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
      if (this != &other) reset(std::exchange(other.fd_, -1));
      return *this;
    }
    ~Socket() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }

   private:
    int fd_ = -1;
  };

  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Socket socket_;
  sockaddr_storage address_{};
  socklen_t length_ = 0;
  std::string resolve_entry_;
  std::string lookup_failure_;
};

// Starts the TCP connection of a first request for `url`: to the proxy the
// environment names for it (proxy_for), or else, over IPv4, to its host. A
// URL with a control byte, which is refused before anything is sent, gets
// none.
EarlyConnection connect_early(std::string_view url);

}  // namespace dnspin
