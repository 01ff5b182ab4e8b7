#pragma once

#include <cstddef>

namespace dnspin {

// OpenSSL 3 does much of its work on first use: the random generator is
// instantiated and seeded, algorithm implementations are fetched from the
// provider and cached, the decoders for keys and certificates are set up,
// and the code of all this is paged in. Left to the first handshake, that
// work lies on the pass's critical path, between the proxy's CONNECT reply
// and the ClientHello, and again while the server's certificate is checked.
//
// A TlsWarmUp does the same work on objects of its own, a step at a time, so
// that the caller can fill a wait with it (the first TCP handshake) and stop
// when the wait is over. What it leaves behind is OpenSSL's shared caches
// and the process's mapped pages, which the handshake would have filled the
// same way; nothing it does changes a request, a reply or a log entry.
// OpenSSL must be initialised first (curl_global_init() does it).
class TlsWarmUp {
 public:
  // Does the next step of the work, a millisecond or two of CPU at most,
  // and leaves OpenSSL's error queue empty (a handshake clears it too).
  // Returns false once there is nothing left to do.
  bool step();

 private:
  std::size_t next_ = 0;
};

}  // namespace dnspin
