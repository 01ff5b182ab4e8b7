#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "http/curl_handles.h"
#include "http/gzip_decoder.h"
#include "http/request_kind.h"
#include "http/tls_trust.h"
#include "http/tls_watch.h"

namespace dnspin {

// What one hop of a request (the first, or a redirect's) has received,
// filled by libcurl's callbacks.
struct Hop {
  RequestKind kind = RequestKind::kList;
  // The reply's headers, reset at each status line (1xx replies come first).
  long status = 0;
  bool headers_done = false;
  std::optional<std::string> location;
  std::optional<std::string> content_encoding;
  // A Transfer-Encoding that ends in chunked: on HTTP/1.1 the body's end is
  // marked, not only the connection's end (as a Content-Length that libcurl
  // took marks it too).
  bool chunked = false;
  // The body, gzip undone.
  std::unique_ptr<GzipDecoder> gzip;
  std::string body;
  bool body_too_large = false;
  bool gzip_broken = false;
  // Sending at most once: libcurl sends a request again, on a new
  // connection, when a reused one ends before any byte of the reply, and the
  // registrar may have carried the first one out by then.
  bool request_sent = false;
  std::optional<std::string> resend_refused;  // the failure's cause, once refused
  const char* callback_failure = nullptr;     // a callback that could not do its work

  // A status that redirects, with a Location to go to.
  bool is_redirect() const {
    return location &&
           (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
  }
};

// The client's libcurl state, which the callbacks reach directly through
// their user pointer: the handle and what its options point at, and the hop
// in progress. It must not move once the callbacks are installed.
struct TransferState {
  TransferState() = default;
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  // The request's headers: Host comes from the URL, libcurl's default Accept
  // is taken out, and the User-Agent names the protocol version in use.
  CurlPtr<curl_slist> headers_h1;
  CurlPtr<curl_slist> headers_h2;
  char error[CURL_ERROR_SIZE] = {};  // libcurl's error buffer
  Hop hop;
  TrustStore trust;  // read when the client is set up
  TlsWatch tls;
  // Last, so that it goes first: closing its connections still runs the
  // callbacks, which reach everything above.
  CurlPtr<CURL> handle{curl_easy_init()};
};

// Makes the header lists and points libcurl's header, body, progress,
// pre-request, socket and TLS context callbacks, and its error buffer, at
// `state`.
// The first refusal by libcurl is kept in `failure`.
void install_callbacks(TransferState& state, std::string& failure);

}  // namespace dnspin
