#include "provider/https_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "log/key_mask.h"
#include "log/quote.h"
#include "provider/gzip_decoder.h"
#include "provider/proxy_env.h"
#include "text.h"

namespace dnspin {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The state of one transfer (one hop of a request), reached from the C
// callbacks through their user pointers.
struct Transfer {
  RequestKind kind = RequestKind::kList;
  // The reply's headers, reset at each status line (1xx replies come first).
  long status = 0;
  bool headers_done = false;
  std::optional<std::string> location;
  std::optional<std::string> content_encoding;
  // The body.
  std::unique_ptr<GzipDecoder> gzip;
  std::string body;
  bool body_too_large = false;
  bool gzip_broken = false;
  // The TLS handshake of a new connection.
  std::optional<Clock::time_point> handshake_started;
  bool handshake_done = false;
  bool handshake_timed_out = false;
  std::string alpn;  // what the server picked on the last handshake
  // Sending at most once: libcurl sends a request again, on a new
  // connection, when a reused one ends before any byte of the reply, and the
  // registrar may have carried the first one out by then.
  bool request_sent = false;
  std::optional<std::string> resend_refused;  // the failure's cause, once refused
  const char* error = nullptr;                // libcurl's error buffer
  CURL* handle = nullptr;
  curl_slist* headers_h1 = nullptr;
  curl_slist* headers_h2 = nullptr;

  bool is_redirect() const {
    return location && (status == 301 || status == 302 || status == 303 || status == 307 ||
                        status == 308);
  }
};

// Header lines end in CRLF; a value may have blanks around it.
std::string_view trim_header(std::string_view s) { return trim(s, " \t\r\n"); }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.status = 0;
    t.headers_done = false;
    t.location.reset();
    t.content_encoding.reset();
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) t.status = std::strtol(line.data() + blank + 1, nullptr, 10);
    return line.size();
  }
  if (trim_header(line).empty()) {
    if (t.status >= 200) t.headers_done = true;
    // A reply judged by its status alone ends with its headers: a body that
    // comes slowly must not hold up the verdict.
    if (t.headers_done && t.kind == RequestKind::kChange && t.status != 200 &&
        !t.is_redirect()) {
      return 0;
    }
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
  return line.size();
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
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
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
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handshake_started && !t.handshake_done &&
      Clock::now() - *t.handshake_started > kHandshakeTimeout) {
    t.handshake_timed_out = true;
    return 1;
  }
  return 0;
}

// Ends a transfer whose request has gone out once. The cause is what libcurl
// recorded for the broken attempt or, when the connection just ended, its
// words for a connection that ends without a reply.
void refuse_resend(Transfer& t) {
  if (t.resend_refused) return;
  t.resend_refused = t.error[0] != '\0' ? std::string(t.error) : "Empty reply from server";
}

// Called right before each request is written, the one point every send
// passes, on a new connection or a reused one; it lets each hop's request
// through once. It also sets the request's headers, with a User-Agent that
// names the protocol version: here the connection is up, ALPN has settled,
// and libcurl has yet to read the list.
int on_before_request(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request_sent) {
    refuse_resend(t);
    return CURL_PREREQFUNC_ABORT;
  }
  t.request_sent = true;
  curl_easy_setopt(t.handle, CURLOPT_HTTPHEADER, t.alpn == "h2" ? t.headers_h2 : t.headers_h1);
  return CURL_PREREQFUNC_OK;
}

// Called for each new socket, before it connects. A new connection is fine
// until the request has gone out (one that replaces a kept connection the
// server closed); after that it could only carry the same request again, so
// it is not even opened.
int on_new_socket(void* user, curl_socket_t, curlsocktype) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.request_sent) return CURL_SOCKOPT_OK;
  refuse_resend(t);
  return CURL_SOCKOPT_ERROR;
}

int transfer_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void on_tls_event(const SSL* ssl, int where, int) {
  auto* t = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transfer_index()));
  if (t == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    if (!t->handshake_started) t->handshake_started = Clock::now();
  }
  if (where & SSL_CB_HANDSHAKE_DONE) {
    t->handshake_done = true;
    const unsigned char* proto = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &proto, &length);
    t->alpn.assign(reinterpret_cast<const char*>(proto), length);
  }
}

// True when `dir` holds at least one hashed certificate link ("1a2b3c4d.0").
bool has_hashed_certificates(const char* dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir), closedir);
  if (!d) return false;
  while (const dirent* e = readdir(d.get())) {
    const size_t n = std::strlen(e->d_name);
    if (n >= 10 && e->d_name[8] == '.' && std::strspn(e->d_name, "0123456789abcdef") == 8) {
      return true;
    }
  }
  return false;
}

// Trusts what OpenSSL's defaults name. The hashed certificate directory is
// looked up lazily, certificate by certificate; the bundle file is parsed
// whole, which costs far more than the handshake, so it is loaded only when
// SSL_CERT_FILE names it or no usable directory exists.
void trust_default_store(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const char* file_env = std::getenv(X509_get_default_cert_file_env());
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  const char* file = file_env ? file_env : X509_get_default_cert_file();
  const char* dir = dir_env ? dir_env : X509_get_default_cert_dir();
  const bool dir_usable = dir_env != nullptr || has_hashed_certificates(dir);
  if (file_env != nullptr || !dir_usable) X509_STORE_load_file(store, file);
  if (dir_usable) X509_STORE_load_path(store, dir);
  ERR_clear_error();
}

CURLcode on_tls_context(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  trust_default_store(ctx);
  SSL_CTX_set_ex_data(ctx, transfer_index(), user);
  SSL_CTX_set_info_callback(ctx, on_tls_event);
  return CURLE_OK;
}

// True when the connection `h` kept from its last transfer has bytes or its
// end waiting. On an idle HTTP/1.1 connection the server has nothing to say
// but its TLS close_notify (or an alert): it has closed the connection.
// libcurl takes waiting bytes for a live connection and would send the next
// request there, where it is lost and, sent once already, is not sent again.
// HTTP/2 is left to libcurl, which reads the frames waiting on such a
// connection before it reuses it.
bool kept_connection_closed(CURL* h) {
  long version = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      version == CURL_HTTP_VERSION_2_0) {
    return false;
  }
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
    return false;
  }
  pollfd waiting{sock, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

std::string failure_text(const char* op, std::string_view url, std::string_view cause) {
  std::string text = op;
  text += ' ';
  text += quote(url);
  text += ": ";
  text += cause;
  return text;
}

// One part of the URL `handle` holds, as text; empty when it has none.
std::string part(CURLU* handle, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK) return {};
  CurlPtr<char> owned(raw);
  return raw;
}

// Host comes from the URL; libcurl's default Accept is taken out.
CurlPtr<curl_slist> header_list(const char* agent) {
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  list = curl_slist_append(list, (std::string("User-Agent: ") + agent).c_str());
  return CurlPtr<curl_slist>(curl_slist_append(list, "Accept-Encoding: gzip"));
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
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
};

struct HttpsClient::Impl {
  Impl();
  // libcurl's callbacks hold the addresses of its members.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  CURLcode send(const std::string& wire_url, CURLU* parsed, RequestKind kind,
                Clock::time_point deadline);
  std::string cause(CURLcode rc) const;

  CurlGlobal global;
  CurlPtr<CURL> handle{curl_easy_init()};
  CurlPtr<curl_slist> headers_h1 = header_list("dnspin/1.1");
  CurlPtr<curl_slist> headers_h2 = header_list("dnspin/2.0");
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  // Every URL sent through this client, in the form part(CURLUPART_URL)
  // gives it, so that a change is never sent to the same URL twice.
  std::set<std::string> requested;
};

HttpsClient::Impl::Impl() {
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_h1.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_tls_context);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAlivePeriod.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAlivePeriod.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleConnectionTimeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_before_request);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_new_socket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &transfer);
}

// One hop: a single request to `wire_url` (already checked by the URL parser).
CURLcode HttpsClient::Impl::send(const std::string& wire_url, CURLU* parsed, RequestKind kind,
                                 Clock::time_point deadline) {
  const std::string host = part(parsed, CURLUPART_HOST);
  const std::string proxy = proxy_for(host);
  set_hidden_credential(std::string(proxy_password(proxy)));
  const std::string carried_alpn = std::move(transfer.alpn);
  transfer = Transfer{};
  transfer.kind = kind;
  transfer.handle = handle.get();
  transfer.headers_h1 = headers_h1.get();
  transfer.headers_h2 = headers_h2.get();
  transfer.alpn = carried_alpn;
  transfer.error = error;
  error[0] = '\0';

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, wire_url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // Through a proxy, the proxy's own address family decides what the
  // registrar sees; directly, only IPv4 gives an address for an A record.
  curl_easy_setopt(h, CURLOPT_IPRESOLVE,
                   proxy.empty() ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_WHATEVER);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const long left_ms = std::max<long>(1, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min<long>(left_ms, static_cast<long>(kConnectTimeout.count() * 1000)));
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, kept_connection_closed(h) ? 1L : 0L);
  return curl_easy_perform(h);
}

std::string HttpsClient::Impl::cause(CURLcode rc) const {
  if (transfer.handshake_timed_out) return "TLS handshake timeout";
  if (transfer.body_too_large) {
    return "reply body larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
  }
  if (transfer.resend_refused) return *transfer.resend_refused;
  if (transfer.gzip_broken) return "gzip data is broken";
  if (rc == CURLE_OK && transfer.gzip && !transfer.gzip->complete()) return "gzip data ends early";
  if (error[0] != '\0') return error;
  return curl_easy_strerror(rc);
}

HttpsClient::HttpsClient() : impl_(std::make_unique<Impl>()) {}
HttpsClient::~HttpsClient() = default;

Exchange HttpsClient::get(const std::string& url, RequestKind kind) {
  Exchange result;
  if (has_control_byte(url)) {
    result.failure = failure_text("parse", url, "invalid control character in URL");
    return result;
  }
  CurlPtr<CURLU> parsed(curl_url());
  std::string wire = url_wire_form(url);
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, wire.c_str(), 0);
      rc != CURLUE_OK) {
    result.failure = failure_text("parse", url, curl_url_strerror(rc));
    return result;
  }
  std::string shown = url;  // the URL of the request sent last, as the failure shows it
  const Clock::time_point deadline = Clock::now() + kRequestTimeout;
  for (int followed = 0;; ++followed) {
    impl_->requested.insert(part(parsed.get(), CURLUPART_URL));
    const CURLcode rc = impl_->send(wire, parsed.get(), kind, deadline);
    Transfer& t = impl_->transfer;
    const bool our_limit = t.handshake_timed_out || t.body_too_large || t.resend_refused;
    if (!t.headers_done || our_limit || rc == CURLE_OPERATION_TIMEDOUT) {
      result.failure = failure_text("Get", shown, impl_->cause(rc));
      return result;
    }
    if (t.is_redirect()) {
      if (followed == kMaxRedirects) {
        result.failure =
            failure_text("Get", *t.location,
                         "stopped after " + std::to_string(kMaxRedirects + 1) + " redirects");
        return result;
      }
      if (const CURLUcode urc = curl_url_set(parsed.get(), CURLUPART_URL, t.location->c_str(), 0);
          urc != CURLUE_OK) {
        result.failure = failure_text("Get", shown,
                                      "failed to parse Location header " + quote(*t.location) +
                                          ": " + curl_url_strerror(urc));
        return result;
      }
      // libcurl would turn user information in the URL into an Authorization
      // header; the request carries no credentials and no header beyond its three.
      curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
      curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
      curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
      wire = part(parsed.get(), CURLUPART_URL);
      // The URL carries the API key: it goes nowhere without TLS. Other
      // schemes are refused by libcurl itself (CURLOPT_PROTOCOLS_STR).
      if (part(parsed.get(), CURLUPART_SCHEME) == "http") {
        result.failure = failure_text("Get", wire, "redirect leaves HTTPS; not followed");
        return result;
      }
      // The registrar may have carried the change out at each URL it reached.
      if (kind == RequestKind::kChange && impl_->requested.contains(wire)) {
        result.failure = failure_text(
            "Get", wire, "redirect loop: the change was sent to this URL already; not sent again");
        return result;
      }
      shown = wire;
      continue;
    }
    // A change reply that is not whole leaves its outcome unknown.
    if (kind == RequestKind::kChange && t.status == 200 &&
        (rc != CURLE_OK || (t.gzip && !t.gzip->complete()))) {
      result.failure = failure_text("Get", shown, impl_->cause(rc));
      return result;
    }
    result.has_reply = true;
    result.status = t.status;
    result.body = std::move(t.body);
    return result;
  }
}

}  // namespace dnspin
