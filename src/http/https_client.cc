#include "http/https_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "http/bounds.h"
#include "http/curl_handles.h"
#include "http/hop_verdict.h"
#include "http/https_only.h"
#include "http/proxy_env.h"
#include "http/request_url.h"
#include "http/transfer.h"
#include "quote.h"
#include "text.h"

namespace dnspin {
namespace {

using Clock = std::chrono::steady_clock;

// The socket of the connection that the last transfer of `h` used, or
// CURL_SOCKET_BAD once libcurl has closed that connection.
curl_socket_t last_connection(CURL* h) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK) return CURL_SOCKET_BAD;
  return sock;
}

// True when libcurl's pool may hand the next request of `h` a connection
// that the server has closed, where the request would be lost and, sent
// once already, not sent again. libcurl takes waiting bytes for a live
// connection, so the connection used last counts as closed when it has bytes
// or its end waiting: on an idle HTTP/1.1 connection the server has nothing
// to say but its TLS close_notify (or an alert). When that connection is gone
// altogether (libcurl closed it after a "Connection: close" or a body read to
// the connection's end), the pool may still hold an older one that no one
// has looked at since. A connection on which ALPN settled on HTTP/2
// (`last_on_h2`; never the status line's word for it) is left to libcurl,
// which reads the frames waiting on such a connection before it reuses it.
bool pool_may_hold_a_closed_connection(CURL* h, bool last_on_h2) {
  const curl_socket_t sock = last_connection(h);
  if (sock == CURL_SOCKET_BAD) return true;
  if (last_on_h2) return false;
  pollfd waiting{sock, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

}  // namespace

struct HttpsClient::Impl {
  explicit Impl(ClientOptions options);

  CURLcode send(const std::string& wire_url, CURLU* parsed, RequestKind kind,
                Clock::time_point deadline);
  std::string cause(CURLcode rc) const;
  std::optional<std::string> own_failure() const;
  const char* cut_short(CURLcode rc) const;
  bool body_end_marked() const;
  std::string follow(CURLU* parsed, const Hop& hop, int followed, std::string& wire);

  const ClientOptions options;
  TransferState state;
  // The first failure while the client was set up: what libcurl refused, or
  // a trust store that the environment names and that cannot be loaded.
  std::string setup_failure;
  // What libcurl refused for the hop in progress.
  std::string hop_failure;
};

HttpsClient::Impl::Impl(ClientOptions client_options) : options(client_options) {
  install_callbacks(state, setup_failure);
  CURL* h = state.handle.get();
  std::string& f = setup_failure;
  set_option(h, CURLOPT_HTTPGET, 1L, f);
  set_option(h, CURLOPT_FOLLOWLOCATION, 0L, f);
  set_option(h, CURLOPT_PATH_AS_IS, 1L, f);
  allow_only_https(h, f);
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
  hop_failure.clear();
  CURL* h = state.handle.get();
  std::string& f = hop_failure;
  // A request that must not reuse a connection gets a new one; the pool's
  // old one is closed later, and a close_notify read there then is not this
  // hop's (TlsWatch counts only the request's own connection).
  set_option(h, CURLOPT_FRESH_CONNECT,
             pool_may_hold_a_closed_connection(h, state.tls.request_h2) ? 1L : 0L, f);
  state.hop = Hop{};
  state.hop.kind = kind;
  state.tls.start_hop();
  state.error[0] = '\0';
  set_option(h, CURLOPT_URL, wire_url.c_str(), f);
  set_option(h, CURLOPT_PROXY, proxy.c_str(), f);
  set_option(h, CURLOPT_NOPROXY, "", f);
  // A proxy is reached by whatever address it has.
  const bool ipv4 = proxy.empty() && options.direct == AddressFamily::kIPv4;
  set_option(h, CURLOPT_IPRESOLVE,
             static_cast<long>(ipv4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_WHATEVER), f);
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
// body whose end nothing marked, ended without the server's close_notify.
const char* HttpsClient::Impl::cut_short(CURLcode rc) const {
  if (rc != CURLE_OK) return nullptr;
  if (state.hop.gzip && !state.hop.gzip->complete()) return "gzip data ends early";
  if (!body_end_marked() && !state.tls.close_notify) {
    return state.tls.request_h2
               ? "HTTP/2 connection closed without TLS close_notify: the body may be cut"
               : "connection ended without TLS close_notify: the body may be cut";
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

// True when the hop's body had its end marked, so that a body cut short
// shows as a failure of the read: by a Content-Length that libcurl took (it
// fails a body short of it, on HTTP/2 too); on HTTP/1.1 by chunks; on HTTP/2
// (as ALPN settled it, whatever the status line says) by a stream that ended
// with its connection kept. libcurl (7.88) does not tell a stream that ended
// with END_STREAM from one it ended, without an error and with the body as
// far as it came, when it ended the session itself over the server's
// protocol error (a PUSH_PROMISE, which it never enabled, for one); it
// closes the connection then, the one sign it gives. A session that the
// server ended with a GOAWAY closes it too, and the server's close_notify
// then shows the body whole. (A stream the server reset with NO_ERROR before
// its end keeps the connection, and libcurl gives no sign of it at all.)
// Otherwise only the connection's end delimited the body.
bool HttpsClient::Impl::body_end_marked() const {
  curl_off_t length = -1;
  if (curl_easy_getinfo(state.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
          CURLE_OK &&
      length >= 0) {
    return true;
  }
  if (state.tls.request_h2) return last_connection(state.handle.get()) != CURL_SOCKET_BAD;
  return state.hop.chunked;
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
  // as one it has: by the transfer (allow_only_https()), in the same words.
  CURLUcode rc =
      curl_url_set(parsed, CURLUPART_URL, hop.location->c_str(), CURLU_NON_SUPPORT_SCHEME);
  // libcurl 8 percent-encodes a control byte of a relative Location and
  // takes it, where 7.88 refuses it as a bad path: refused either way.
  if (rc == CURLUE_OK && has_control_byte(*hop.location)) rc = CURLUE_BAD_PATH;
  if (rc != CURLUE_OK) {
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
  // are refused by libcurl itself (allow_only_https()).
  if (url_part(parsed, CURLUPART_SCHEME) == "http") {
    return failure_text("Get", wire, "redirect leaves HTTPS; not followed");
  }
  return {};
}

HttpsClient::HttpsClient(ClientOptions options) : impl_(std::make_unique<Impl>(options)) {}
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
    Hop& hop = impl_->state.hop;
    const HopFacts facts{.kind = kind,
                         .headers_done = hop.headers_done,
                         .own_failure = impl_->own_failure().has_value(),
                         .timed_out = rc == CURLE_OPERATION_TIMEDOUT,
                         .redirect = hop.is_redirect(),
                         .status = hop.status,
                         .whole = rc == CURLE_OK && impl_->cut_short(rc) == nullptr};
    switch (judge_hop(facts)) {
      case HopVerdict::kFailed:
        return TransportFailure{failure_text("Get", shown, impl_->cause(rc))};
      case HopVerdict::kChangeRedirected:
        // The registrar may have carried the change out already, and the
        // Location could send it, with the key, anywhere.
        return TransportFailure{failure_text(
            "Get", shown,
            "redirect of the change request not followed: Location " + quote(*hop.location))};
      case HopVerdict::kFollow:
        if (std::string refused = impl_->follow(parsed.get(), hop, followed, wire);
            !refused.empty()) {
          return TransportFailure{std::move(refused)};
        }
        shown = wire;
        continue;
      case HopVerdict::kReply: return Reply{hop.status, std::move(hop.body)};
    }
  }
}

}  // namespace dnspin
