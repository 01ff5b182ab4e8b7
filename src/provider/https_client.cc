#include "provider/https_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "log/key_mask.h"
#include "log/quote.h"
#include "provider/bounds.h"
#include "provider/curl_handles.h"
#include "provider/proxy_env.h"
#include "provider/request_url.h"
#include "provider/transfer.h"
#include "text.h"

namespace dnspin {
namespace {

using Clock = std::chrono::steady_clock;

// True when libcurl's pool may hand the next request of `h` a connection
// that the server has closed, where the request would be lost and, sent
// once already, not sent again. libcurl takes waiting bytes for a live
// connection, so the connection used last counts as closed when it has bytes
// or its end waiting: on an idle HTTP/1.1 connection the server has nothing
// to say but its TLS close_notify (or an alert). When that connection is gone
// altogether (libcurl closed it after a "Connection: close" or a body read to
// the connection's end), the pool may still hold an older one that no one
// has looked at since. HTTP/2 is left to libcurl, which reads the frames
// waiting on such a connection before it reuses it.
bool pool_may_hold_a_closed_connection(CURL* h) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
    return true;
  }
  long version = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      version == CURL_HTTP_VERSION_2_0) {
    return false;
  }
  pollfd waiting{sock, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

}  // namespace

// libcurl's global initialisation, which initialises OpenSSL. OpenSSL is told
// first not to free its global state from an atexit handler: the exit
// releases that memory anyway, and the handler cost every pass some 0.5 ms.
// What OpenSSL allocated stays reachable from its globals, so leak checkers
// report none of it as lost.
// SSLKEYLOGFILE is cleared first: libcurl reads it when it starts and would
// write the TLS session secrets to the file it names, which an environment
// handed down by cron or pam_env may set without the user knowing.
struct CurlGlobal {
  CurlGlobal() {
    ::unsetenv("SSLKEYLOGFILE");
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      failure = std::string("libcurl could not start: ") + curl_easy_strerror(rc);
    }
  }
  std::string failure;
};

struct HttpsClient::Impl {
  Impl();

  CURLcode send(const std::string& wire_url, CURLU* parsed, RequestKind kind,
                Clock::time_point deadline);
  std::string cause(CURLcode rc) const;
  std::optional<std::string> own_failure() const;
  const char* cut_short(CURLcode rc) const;
  bool body_end_marked() const;
  std::string follow(CURLU* parsed, const Hop& hop, int followed, std::string& wire);

  CurlGlobal global;
  TransferState state;
  // The first failure while the client was set up: what libcurl refused, or
  // a trust store that the environment names and that cannot be loaded.
  std::string setup_failure;
  // What libcurl refused for the hop in progress.
  std::string hop_failure;
};

HttpsClient::Impl::Impl() : setup_failure(global.failure) {
  install_callbacks(state, setup_failure);
  CURL* h = state.handle.get();
  std::string& f = setup_failure;
  set_option(h, CURLOPT_HTTPGET, 1L, f);
  set_option(h, CURLOPT_FOLLOWLOCATION, 0L, f);
  set_option(h, CURLOPT_PATH_AS_IS, 1L, f);
  set_option(h, CURLOPT_PROTOCOLS_STR, "https", f);
  set_option(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS), f);
  set_option(h, CURLOPT_HTTP_CONTENT_DECODING, 0L, f);
  set_option(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2), f);
  set_option(h, CURLOPT_SSL_VERIFYPEER, 1L, f);
  set_option(h, CURLOPT_SSL_VERIFYHOST, 2L, f);
  set_option(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr), f);
  set_option(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr), f);
  set_option(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, f);
  set_option(h, CURLOPT_TCP_KEEPALIVE, 1L, f);
  set_option(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAlivePeriod.count()), f);
  set_option(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAlivePeriod.count()), f);
  set_option(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnectionTimeout.count()), f);
  set_option(h, CURLOPT_MAXCONNECTS, kMaxIdleConnections, f);
  if (f.empty()) {
    if (std::optional<std::string> untrusted = state.trust.load()) f = std::move(*untrusted);
  }
}

// One hop: a single request to `wire_url` (already checked by the URL parser).
CURLcode HttpsClient::Impl::send(const std::string& wire_url, CURLU* parsed, RequestKind kind,
                                 Clock::time_point deadline) {
  const std::string proxy = proxy_for(url_part(parsed, CURLUPART_HOST));
  set_hidden_credential(std::string(proxy_password(proxy)));
  hop_failure.clear();
  // A copy of the handle has every option and none of the connections: the
  // next request goes out on a new one. This comes before the hop's state is
  // reset: closing the old connections reads what TLS still had waiting on
  // them, a close_notify among them, which says nothing of this hop.
  if (pool_may_hold_a_closed_connection(state.handle.get())) {
    CURL* copy = curl_easy_duphandle(state.handle.get());
    if (copy == nullptr) {
      hop_failure = "libcurl could not copy its handle";
      return CURLE_FAILED_INIT;
    }
    state.handle.reset(copy);
  }
  state.hop = Hop{};
  state.hop.kind = kind;
  state.tls.start_hop();
  state.error[0] = '\0';
  CURL* h = state.handle.get();
  std::string& f = hop_failure;
  set_option(h, CURLOPT_URL, wire_url.c_str(), f);
  set_option(h, CURLOPT_PROXY, proxy.c_str(), f);
  set_option(h, CURLOPT_NOPROXY, "", f);
  // Through a proxy, the proxy's own address family decides what the
  // registrar sees; directly, only IPv4 gives an address for an A record.
  set_option(h, CURLOPT_IPRESOLVE,
             static_cast<long>(proxy.empty() ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_WHATEVER), f);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const long left_ms = std::max<long>(1, static_cast<long>(left.count()));
  set_option(h, CURLOPT_TIMEOUT_MS, left_ms, f);
  set_option(h, CURLOPT_CONNECTTIMEOUT_MS,
             std::min<long>(left_ms, static_cast<long>(kConnectTimeout.count() * 1000)), f);
  if (!hop_failure.empty()) return CURLE_FAILED_INIT;
  return curl_easy_perform(h);
}

// The hop's failure by one of the client's own bounds or checks, which
// libcurl's result code does not tell, when there is one.
std::optional<std::string> HttpsClient::Impl::own_failure() const {
  const Hop& hop = state.hop;
  if (!hop_failure.empty()) return hop_failure;
  if (hop.callback_failure != nullptr) return hop.callback_failure;
  if (state.tls.failure != nullptr) return state.tls.failure;
  if (state.tls.timed_out) return "TLS handshake timeout";
  if (hop.body_too_large) {
    return "reply body larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
  }
  if (hop.resend_refused) return *hop.resend_refused;
  return std::nullopt;
}

// Why a body that libcurl read to its end (`rc` CURLE_OK) may still not be
// whole, or null when it is: a gzip stream that stops before its end, or a
// body that only the connection's end delimits, ended without the server's
// close_notify.
const char* HttpsClient::Impl::cut_short(CURLcode rc) const {
  if (rc != CURLE_OK) return nullptr;
  if (state.hop.gzip && !state.hop.gzip->complete()) return "gzip data ends early";
  if (!body_end_marked() && !state.tls.close_notify) {
    return "connection ended without TLS close_notify: the body may be cut";
  }
  return nullptr;
}

std::string HttpsClient::Impl::cause(CURLcode rc) const {
  if (std::optional<std::string> own = own_failure()) return *own;
  if (state.hop.gzip_broken) return "gzip data is broken";
  if (const char* cut = cut_short(rc)) return cut;
  if (state.error[0] != '\0') return state.error;
  return curl_easy_strerror(rc);
}

// True when the hop's body had its end marked, by HTTP/2's frames, chunks, or
// a Content-Length that libcurl took, so that a body cut short shows as a
// failure of the read; otherwise only the connection's end delimited it.
bool HttpsClient::Impl::body_end_marked() const {
  if (state.hop.framed) return true;
  curl_off_t length = -1;
  return curl_easy_getinfo(state.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
             CURLE_OK &&
         length >= 0;
}

// Points `parsed` at the Location of the redirect `hop`, the `followed`-th
// redirect followed so far, and sets `wire` to it. Returns the failure text
// when the redirect is not to be followed, or the empty text.
std::string HttpsClient::Impl::follow(CURLU* parsed, const Hop& hop, int followed,
                                      std::string& wire) {
  if (followed == kMaxRedirects) {
    return failure_text("Get", *hop.location,
                        "stopped after " + std::to_string(kMaxRedirects + 1) + " redirects");
  }
  // Any scheme parses, so that one this libcurl was built without is refused
  // as one it has: by the transfer (CURLOPT_PROTOCOLS_STR), in the same words.
  if (const CURLUcode rc =
          curl_url_set(parsed, CURLUPART_URL, hop.location->c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return failure_text(
        "Get", wire,
        "failed to parse Location header " + quote(*hop.location) + ": " + curl_url_strerror(rc));
  }
  // libcurl would turn user information in the URL into an Authorization
  // header; the request carries no credentials and no header beyond its three.
  for (const CURLUPart credential : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (const CURLUcode rc = curl_url_set(parsed, credential, nullptr, 0); rc != CURLUE_OK) {
      return failure_text(
          "Get", wire,
          std::string("cannot clear the Location's credentials: ") + curl_url_strerror(rc));
    }
  }
  wire = url_part(parsed, CURLUPART_URL);
  // The URL carries the API key: it goes nowhere without TLS. Other schemes
  // are refused by libcurl itself (CURLOPT_PROTOCOLS_STR).
  if (url_part(parsed, CURLUPART_SCHEME) == "http") {
    return failure_text("Get", wire, "redirect leaves HTTPS; not followed");
  }
  return {};
}

HttpsClient::HttpsClient() : impl_(std::make_unique<Impl>()) {}
HttpsClient::~HttpsClient() = default;

std::variant<Reply, TransportFailure> HttpsClient::get(const std::string& url, RequestKind kind) {
  if (has_control_byte(url)) {
    return TransportFailure{failure_text("parse", url, "invalid control character in URL")};
  }
  CurlPtr<CURLU> parsed(curl_url());
  std::string wire = url_wire_form(url);
  if (!parsed) {
    return TransportFailure{failure_text("parse", url, "out of memory")};
  }
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, wire.c_str(), 0);
      rc != CURLUE_OK) {
    return TransportFailure{failure_text("parse", url, curl_url_strerror(rc))};
  }
  if (!impl_->setup_failure.empty()) {
    return TransportFailure{failure_text("Get", url, impl_->setup_failure)};
  }
  std::string shown = url;  // the URL of the request sent last, as the failure shows it
  const Clock::time_point deadline = Clock::now() + kRequestTimeout;
  for (int followed = 0;; ++followed) {
    const CURLcode rc = impl_->send(wire, parsed.get(), kind, deadline);
    const Hop& hop = impl_->state.hop;
    if (!hop.headers_done || impl_->own_failure() || rc == CURLE_OPERATION_TIMEDOUT) {
      return TransportFailure{failure_text("Get", shown, impl_->cause(rc))};
    }
    // The registrar may have carried the change out already, and a
    // Location could send it, with the key, anywhere: a change is sent once.
    if (hop.is_redirect() && kind == RequestKind::kChange) {
      return TransportFailure{failure_text(
          "Get", shown,
          "redirect of the change request not followed: Location " + quote(*hop.location))};
    }
    if (hop.is_redirect()) {
      if (std::string refused = impl_->follow(parsed.get(), hop, followed, wire);
          !refused.empty()) {
        return TransportFailure{std::move(refused)};
      }
      shown = wire;
      continue;
    }
    // A change reply that is not whole leaves its outcome unknown.
    const bool whole = rc == CURLE_OK && impl_->cut_short(rc) == nullptr;
    if (kind == RequestKind::kChange && hop.status == 200 && !whole) {
      return TransportFailure{failure_text("Get", shown, impl_->cause(rc))};
    }
    return Reply{hop.status, std::move(impl_->state.hop.body)};
  }
}

}  // namespace dnspin
