#include "http/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace dnspin {
namespace {

std::string gzip(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string feed_in_pieces(const std::string& in, size_t piece, bool* ok) {
  GzipDecoder decoder;
  std::string out;
  const auto append = [&out](std::string_view decoded) {
    out.append(decoded);
    return true;
  };
  *ok = true;
  for (size_t at = 0; at < in.size(); at += piece) {
    *ok = decoder.feed(std::string_view(in).substr(at, piece), append) && *ok;
  }
  return out;
}

TEST(GzipDecoder, DecodesWhateverTheChunking) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 7);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    bool ok = false;
    EXPECT_EQ(feed_in_pieces(gzip(big), piece, &ok), big) << piece;
    EXPECT_TRUE(ok);
  }
}

TEST(GzipDecoder, ConcatenatedMembersDecodeOneAfterAnother) {
  bool ok = false;
  EXPECT_EQ(feed_in_pieces(gzip("abc") + gzip("def"), 3, &ok), "abcdef");
  EXPECT_TRUE(ok);
}

TEST(GzipDecoder, BrokenDataKeepsWhatWasDecoded) {
  bool ok = true;
  EXPECT_EQ(feed_in_pieces("not gzip at all", 4, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(feed_in_pieces(gzip("abc") + "trailing junk", 100, &ok), "abc");
  EXPECT_FALSE(ok);
  const std::string whole = gzip(std::string(100000, 'x'));
  const std::string cut = feed_in_pieces(whole.substr(0, whole.size() / 2), 100, &ok);
  EXPECT_TRUE(ok);  // a body cut short is no broken data: it merely ends
  EXPECT_LT(cut.size(), 100000u);
}

TEST(GzipDecoder, IsCompleteOnlyAtTheEndOfAWholeMember) {
  const std::string whole = gzip(std::string(100000, 'x'));
  struct Case {
    std::string data;
    bool complete;
  };
  const Case cases[] = {
      {"", false},
      {whole, true},
      {whole + gzip("y"), true},
      {whole.substr(0, whole.size() / 2), false},
      {whole.substr(0, whole.size() - 1), false},  // the trailer's last byte missing
      {whole + "junk", false},
  };
  for (const Case& c : cases) {
    GzipDecoder decoder;
    decoder.feed(c.data, [](std::string_view) { return true; });
    EXPECT_EQ(decoder.complete(), c.complete) << c.data.size();
  }
}

TEST(GzipDecoder, HandsOutPiecesUntilTheSinkSaysStop) {
  const std::string data = gzip(std::string(100000, 'x'));
  GzipDecoder decoder;
  size_t pieces = 0;
  size_t largest = 0;
  const auto two_pieces = [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    return ++pieces < 2;
  };
  EXPECT_FALSE(decoder.feed(data, two_pieces));
  EXPECT_EQ(pieces, 2u);
  EXPECT_LE(largest, 16384u);
  EXPECT_FALSE(decoder.feed(data, two_pieces));  // stopped for good
  EXPECT_EQ(pieces, 2u);
}

}  // namespace
}  // namespace dnspin
