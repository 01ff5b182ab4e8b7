// Feeds a body with gzip content encoding to GzipDecoder in pieces, as it
// arrives from the network. The first byte chooses what the rest is and how
// it is cut: bit 0 set, the rest is content that is gzipped here first (in
// one member or, with bit 1 set, in two) and must come back unchanged;
// clear, the rest is the encoded body as it is. The other bits seed the
// piece sizes.
//
// Checks: the output does not depend on how the body is cut; a body once
// found broken stays broken and grows no more output; gzipped content
// decodes to itself.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "http/gzip_decoder.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view body) {
  std::fprintf(stderr, "GzipDecoder: %s (body of %zu bytes)\n", what, body.size());
  __builtin_trap();
}

std::string gzipped(std::string_view content) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    fail("deflateInit2", content);
  }
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate", content);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct Decoded {
  std::string out;
  bool ok = true;
};

// Feeds `body` in pieces of sizes drawn from `seed` (all of it at once for
// seed 0), going on after a failure to see that it sticks.
Decoded decode(std::string_view body, std::uint32_t seed) {
  dnspin::GzipDecoder decoder;
  Decoded d;
  const auto append = [&d](std::string_view piece) {
    d.out.append(piece);
    return true;
  };
  while (!body.empty()) {
    size_t n = body.size();
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (seed >> 16) % 4096);
    }
    const size_t before = d.out.size();
    const bool ok = decoder.feed(body.substr(0, n), append);
    if (!d.ok && (ok || d.out.size() != before)) fail("a broken body decodes again", body);
    d.ok = d.ok && ok;
    body.remove_prefix(n);
  }
  if (!decoder.feed("", append) && d.ok) fail("an empty piece breaks the body", body);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint32_t seed = 1u + (control >> 2);

  if ((control & 1) != 0) {
    std::string body;
    if ((control & 2) != 0) {
      body = gzipped(rest.substr(0, rest.size() / 2)) + gzipped(rest.substr(rest.size() / 2));
    } else {
      body = gzipped(rest);
    }
    const Decoded d = decode(body, seed);
    if (!d.ok) fail("gzipped content is found broken", body);
    if (d.out != rest) fail("gzipped content decodes to something else", body);
    return 0;
  }

  const Decoded whole = decode(rest, 0);
  const Decoded pieces = decode(rest, seed);
  if (whole.ok != pieces.ok) fail("cutting the body changes whether it is broken", rest);
  if (whole.out != pieces.out) fail("cutting the body changes the output", rest);
  return 0;
}
