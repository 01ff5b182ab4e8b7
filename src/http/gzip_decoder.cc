/*
 * Inflates a body chunk by chunk through one zlib stream whose state lasts between calls. A zlib
 * failure or a refusing sink sets a flag that makes later calls fail at once. A member counts as
 * ended only when the input stops exactly there.
 */
#include "http/gzip_decoder.h"

namespace dnspin {

GzipDecoder::GzipDecoder() {
  // 16 + MAX_WBITS: a gzip wrapper, nothing else.
  ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  broken_ = !ready_;
}

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&stream_);
}

bool GzipDecoder::feed(std::string_view in, const std::function<bool(std::string_view)>& sink) {
  if (broken_) return false;
  if (in.empty()) return true;
  if (member_ended_) {
    // More data after a complete member: the next member begins.
    if (inflateReset(&stream_) != Z_OK) {
      broken_ = true;
      return false;
    }
    member_ended_ = false;
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream_.avail_in = static_cast<uInt>(in.size());
  char buffer[16384];
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = sizeof buffer;
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const std::string_view piece(buffer, sizeof buffer - stream_.avail_out);
    if (!piece.empty() && !sink(piece)) break;
    if (rc == Z_STREAM_END) {
      if (stream_.avail_in == 0) {
        member_ended_ = true;
        return true;
      }
      // The input left over belongs to the next member.
      if (inflateReset(&stream_) != Z_OK) break;
      continue;
    }
    if (rc == Z_BUF_ERROR) return true;  // all input taken, nothing pending
    if (rc != Z_OK) break;
    // A full buffer may leave output pending inside zlib, so the loop goes round again even with
    // no input left.
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
  }
  broken_ = true;
  return false;
}

}  // namespace dnspin
