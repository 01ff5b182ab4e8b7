#include "http/transfer.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <string_view>

#include "http/bounds.h"
#include "http/callback_guard.h"
#include "text.h"

namespace dnspin {
namespace {

// Header lines end in CRLF; a value may have blanks around it.
std::string_view trim_header(std::string_view s) { return trim(s, " \t\r\n"); }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  Hop& t = state.hop;
  const std::string_view line(data, size * count);
  return guarded(t.callback_failure, size_t{0}, [&]() -> size_t {
    if (line.starts_with("HTTP/")) {
      t.status = 0;
      t.headers_done = false;
      t.location.reset();
      t.content_encoding.reset();
      t.chunked = false;
      const size_t blank = line.find(' ');
      if (blank != std::string_view::npos) {
        t.status = std::strtol(line.data() + blank + 1, nullptr, 10);
      }
      return line.size();
    }
    if (trim_header(line).empty()) {
      if (t.status >= 200) t.headers_done = true;
      // A reply judged by its headers alone ends with them: a body that comes
      // slowly must not hold up the verdict. So does a redirect of the change
      // request, which is never followed.
      if (t.headers_done && t.kind == RequestKind::kChange && t.status != 200) return 0;
      return line.size();
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_header(line.substr(colon + 1));
    // An empty Location names no place to go, so the reply that carries it is the reply.
    if (equals_ignoring_ascii_case(name, "Location") && !t.location && !value.empty()) {
      t.location = std::string(value);
    }
    if (equals_ignoring_ascii_case(name, "Content-Encoding") && !t.content_encoding) {
      t.content_encoding = std::string(value);
    }
    // libcurl reads a body in chunks only when chunked is the last coding;
    // with any other it reads up to the connection's end.
    if (equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
      const size_t comma = value.rfind(',');
      const std::string_view last =
          trim_header(comma == std::string_view::npos ? value : value.substr(comma + 1));
      t.chunked = equals_ignoring_ascii_case(last, "chunked");
    }
    return line.size();
  });
}

// Appends `piece` to `body`, or returns false when that would take the body
// past kMaxBodyBytes. The buffer's capacity doubles up to exactly the cap: it
// never holds more, and its last copy, made at half the cap, needs no more
// memory than the cap itself.
bool append_within_cap(std::string& body, std::string_view piece) {
  if (piece.size() > kMaxBodyBytes - body.size()) return false;
  const size_t needed = body.size() + piece.size();
  if (needed > body.capacity()) {
    size_t capacity = kMaxBodyBytes;
    while (capacity / 2 >= needed) capacity /= 2;
    std::string bigger;
    bigger.reserve(capacity);  // a fresh buffer gets this capacity, not a doubled one
    bigger.append(body);
    body.swap(bigger);
  }
  body.append(piece);
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Hop& t = static_cast<TransferState*>(user)->hop;
  const std::string_view chunk(data, size * count);
  return guarded(t.callback_failure, size_t{0}, [&]() -> size_t {
    if (t.is_redirect()) return chunk.size();  // read to keep the connection, not kept
    if (!t.gzip && t.content_encoding && equals_ignoring_ascii_case(*t.content_encoding, "gzip")) {
      t.gzip = std::make_unique<GzipDecoder>();
    }
    const auto keep = [&t](std::string_view piece) {
      t.body_too_large = !append_within_cap(t.body, piece);
      return !t.body_too_large;
    };
    // Broken gzip data ends the body here, as does the cap.
    if (t.gzip ? !t.gzip->feed(chunk, keep) : !keep(chunk)) {
      t.gzip_broken = !t.body_too_large;
      return 0;
    }
    return chunk.size();
  });
}

// Ends the transfer when the handshake runs past its bound, or when a TLS
// callback, which cannot end it itself, has failed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<TransferState*>(user);
  TlsWatch& watch = state.tls;
  if (watch.failure != nullptr) return 1;
  if (watch.overdue(kHandshakeTimeout)) {
    watch.timed_out = true;
    return 1;
  }
  return 0;
}

// Ends a transfer whose request has gone out once. The cause is what libcurl
// recorded for the broken attempt or, when the connection just ended, its
// words for a connection that ends without a reply.
void refuse_resend(TransferState& state) {
  if (state.hop.resend_refused) return;
  state.hop.resend_refused =
      state.error[0] != '\0' ? std::string(state.error) : "Empty reply from server";
}

// Called right before each request is written, the one point every send
// passes, on a new connection or a reused one; it lets each hop's request
// through once. It also notes the connection the request goes out on and
// whether ALPN settled on HTTP/2 for it, which only here is known (the
// connection is up, new or reused), and sets the request's headers, with a
// User-Agent that names that protocol version.
//
// libcurl's manual names no option as safe to set from inside a callback.
// This one holds because libcurl (7.80 to 8.x) calls the pre-request
// callback from its "do" stage before the HTTP code reads
// CURLOPT_HTTPHEADER to build the request, and the list itself stays ours
// and alive. The User-Agent test of an HTTP/2 pass through nginx pins it
// (test_real_peers.py, "dnspin/2.0"); should it break, the request would go
// out as dnspin/1.1 and that test fails.
int on_before_request(void* user, char*, char*, int, int) {
  auto& state = *static_cast<TransferState*>(user);
  return guarded(state.hop.callback_failure, int{CURL_PREREQFUNC_ABORT}, [&]() -> int {
    if (state.hop.request_sent) {
      refuse_resend(state);
      return CURL_PREREQFUNC_ABORT;
    }
    state.hop.request_sent = true;
    // libcurl gives the connection's SSL while the transfer is in progress
    // (CURLINFO_TLS_SSL_PTR's "in use" session). Without it the request counts
    // as HTTP/1.1, and a body without a Content-Length or chunks is never whole.
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(state.handle.get(), CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK &&
        session != nullptr && session->backend == CURLSSLBACKEND_OPENSSL &&
        session->internals != nullptr) {
      state.tls.request_ssl = session->internals;
      state.tls.request_h2 = alpn_settled_on_h2(session->internals);
    }
    curl_slist* headers = state.tls.request_h2 ? state.headers_h2.get() : state.headers_h1.get();
    if (curl_easy_setopt(state.handle.get(), CURLOPT_HTTPHEADER, headers) != CURLE_OK) {
      state.hop.callback_failure = "libcurl refused the request headers";
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  });
}

// Called for each new socket, before it connects. A new connection is fine
// until the request has gone out (one that replaces a kept connection the
// server closed); after that it could only carry the same request again, so
// it is not even opened.
int on_new_socket(void* user, curl_socket_t, curlsocktype) {
  auto& state = *static_cast<TransferState*>(user);
  return guarded(state.hop.callback_failure, int{CURL_SOCKOPT_ERROR}, [&]() -> int {
    if (!state.hop.request_sent) return CURL_SOCKOPT_OK;
    refuse_resend(state);
    return CURL_SOCKOPT_ERROR;
  });
}

// Called for each new TLS context, before its handshake: it trusts the
// client's store and reports its handshakes to the client's watch.
CURLcode on_tls_context(CURL*, void* ssl_ctx, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  return guarded(state.tls.failure, CURLE_ABORTED_BY_CALLBACK, [&] {
    state.trust.apply(ctx);
    // A connection's end without the server's close_notify reads as its
    // end, not as an error, with every libcurl (8 no longer asks OpenSSL
    // for this, 7.88 did): whether a body that only that end delimits is
    // whole is the client's own judgement, by the close_notify it watches
    // for, and a body with a length still fails short of it.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return watch_tls_context(ctx, state.tls) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
  });
}

CurlPtr<curl_slist> header_list(const char* agent, std::string& failure) {
  CurlPtr<curl_slist> list;
  for (const std::string& line : {std::string("Accept:"), std::string("User-Agent: ") + agent,
                                  std::string("Accept-Encoding: gzip")}) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) {
      if (failure.empty()) failure = "libcurl could not make the request headers";
      return list;
    }
    list.release();
    list.reset(longer);
  }
  return list;
}

}  // namespace

void install_callbacks(TransferState& state, std::string& failure) {
  if (!state.handle) {
    if (failure.empty()) failure = "libcurl could not make a handle";
    return;
  }
  state.headers_h1 = header_list("dnspin/1.1", failure);
  state.headers_h2 = header_list("dnspin/2.0", failure);
  CURL* h = state.handle.get();
  void* user = &state;
  set_option(h, CURLOPT_ERRORBUFFER, state.error, failure);
  set_option(h, CURLOPT_HTTPHEADER, state.headers_h1.get(), failure);
  set_option(h, CURLOPT_HEADERFUNCTION, on_header, failure);
  set_option(h, CURLOPT_HEADERDATA, user, failure);
  set_option(h, CURLOPT_WRITEFUNCTION, on_body, failure);
  set_option(h, CURLOPT_WRITEDATA, user, failure);
  set_option(h, CURLOPT_NOPROGRESS, 0L, failure);
  set_option(h, CURLOPT_XFERINFOFUNCTION, on_progress, failure);
  set_option(h, CURLOPT_XFERINFODATA, user, failure);
  set_option(h, CURLOPT_PREREQFUNCTION, on_before_request, failure);
  set_option(h, CURLOPT_PREREQDATA, user, failure);
  set_option(h, CURLOPT_SOCKOPTFUNCTION, on_new_socket, failure);
  set_option(h, CURLOPT_SOCKOPTDATA, user, failure);
  set_option(h, CURLOPT_SSL_CTX_FUNCTION, on_tls_context, failure);
  set_option(h, CURLOPT_SSL_CTX_DATA, user, failure);
}

}  // namespace dnspin
