#pragma once

#include <memory>
#include <string>
#include <variant>

#include "http/request_kind.h"

namespace dnspin {

// What a request to the registrar yields: its status code and its body, the
// content with any gzip encoding undone, read to its end or (for a list
// request) up to a failure while reading.
struct Reply {
  long status = 0;
  std::string body;
};

// A request that produced no reply: the transport failure text,
// "Get \"URL\": cause" (or "parse \"URL\": cause" for a URL that cannot be
// read at all), with the URL quoted.
struct TransportFailure {
  std::string text;
};

// The address family of a connection made without a proxy.
enum class AddressFamily { kAny, kIPv4 };

struct ClientOptions {
  AddressFamily direct = AddressFamily::kAny;  // connections made without a proxy
};

// An HTTPS client over one libcurl handle: requests made through the same
// client reuse its connection. GET only, headers Host, User-Agent and
// Accept-Encoding: gzip; TLS 1.2 or later with HTTP/2 offered before
// HTTP/1.1; the server's chain verified against OpenSSL's default trust store
// (SSL_CERT_FILE and SSL_CERT_DIR apply, read once as the client is made);
// gzip undone; redirects followed up to kMaxRedirects for a list request, to
// https URLs only (every URL carries the API key) and without the credentials
// a Location may name; proxy from the environment (a proxy is reached by any
// address family; other connections by the one the options name).
class HttpsClient {
 public:
  // Needs start_https_library() (http/https_library.h) done first.
  explicit HttpsClient(ClientOptions options = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Sends a GET for `url`. Blanks in it go on the wire as %20; the failure
  // text shows the URL as given. How the body is read, and which redirects
  // are followed, depends on `kind` (see RequestKind). Exceeding
  // kRequestTimeout or kMaxBodyBytes is a transport failure, and so is a
  // redirect to a plain-HTTP URL, which is not followed, a libcurl that
  // refuses an option the client relies on (the failure names it), and a
  // trust file or directory named by the environment that cannot be loaded
  // (TrustStore::load's text), for which nothing is sent.
  // Each request (the first, and each redirect's) goes on the wire at most
  // once: a connection that ends after it was sent, before any reply, is a
  // transport failure, not a reason to send it again. A kept connection the
  // server has closed is replaced before the request is sent.
  std::variant<Reply, TransportFailure> get(const std::string& url, RequestKind kind);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dnspin
