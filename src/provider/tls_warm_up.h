#pragma once

#include <atomic>
#include <thread>

namespace dnspin {

// OpenSSL 3 does much of its work on first use: the random generator is
// instantiated and seeded, algorithm implementations are fetched from the
// provider and cached, the decoders for keys and certificates are set up,
// and the code of all this is paged in. Left to the first handshake, that
// work lies on the pass's critical path, between the proxy's CONNECT reply
// and the ClientHello and again while the server's certificate is checked.
//
// A TlsWarmUp does that work on a thread of its own, started right after
// OpenSSL's initialisation, while the TCP connection and the CONNECT request
// are still on their way. The thread calls OpenSSL only, never libcurl, and
// uses objects of its own: what it leaves behind is OpenSSL's shared caches
// and the process's mapped pages, which the handshake would have filled the
// same way. Nothing it does changes a request, a reply or a log entry.
// Measured through the benchmark's delayed path: the gap between the CONNECT
// reply and the ClientHello went from ~2.2 to ~0.7 ms, the certificate check
// from ~1.6 to ~1.1 ms; the thread's own work (~4 ms of CPU) is done long
// before the CONNECT reply comes, at any round trip worth the name.
//
// The destructor asks the thread to skip what it has not begun and joins it,
// so no OpenSSL call of it can overlap OpenSSL's own cleanup at exit.
class TlsWarmUp {
 public:
  // OpenSSL must be initialised already (curl_global_init() does it). When no
  // thread can be started, nothing is warmed: the handshake does it as before.
  TlsWarmUp();
  ~TlsWarmUp();
  TlsWarmUp(const TlsWarmUp&) = delete;
  TlsWarmUp& operator=(const TlsWarmUp&) = delete;

 private:
  void run();

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dnspin
