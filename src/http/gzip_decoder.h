#pragma once

#include <zlib.h>

#include <functional>
#include <string>
#include <string_view>

namespace dnspin {

// Undoes a gzip content encoding while the body arrives. Concatenated gzip
// members decode one after another. Once the data is found broken, decoding
// stops for good and what was decoded until then stays the body.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `in`, handing the output to `sink` in pieces of at most 16 KiB
  // as they come, so that the caller can bound what it keeps. Returns false
  // when the data is broken (now or earlier), or when `sink` returns false,
  // which ends the decoding for good.
  bool feed(std::string_view in, const std::function<bool(std::string_view)>& sink);

  // True when the data fed so far ends with a complete gzip member and was
  // never found broken: a stream cut short is not complete.
  bool complete() const { return member_ended_ && !broken_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool broken_ = false;
  bool member_ended_ = false;  // the last member is complete
};

}  // namespace dnspin
