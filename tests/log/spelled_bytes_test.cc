#include "log/spelled_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dnspin {
namespace {

// The spellings at the start of `text`, each as "<length>:<bytes>".
std::vector<std::string> spellings(std::string_view text) {
  Spelling out[kMaxSpellings];
  std::vector<std::string> shown;
  for (size_t i = 0, n = spellings_at(text, out); i < n; ++i) {
    shown.push_back(std::to_string(out[i].length) + ":" + std::string(out[i].bytes, out[i].count));
  }
  return shown;
}

TEST(SpellingsAt, ReadsEachWayAByteIsWritten) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ab", {"1:a"}},
      {"+1", {"1:+", "1: "}},
      {"%4a", {"1:%", "3:J"}},
      {"%4", {"1:%"}},
      {"%zz", {"1:%"}},
      {"\\\"", {"1:\\", "2:\""}},
      {"\\/", {"1:\\", "2:/"}},
      {"\\N", {"1:\\", "2:\n"}},
      {"\\x7F", {"1:\\", "4:\x7f"}},
      {"\\u0041", {"1:\\", "6:A"}},
      {"\\U00e9", {"1:\\", "6:\xc3\xa9"}},
      // Four hex digits, and eight: both are read.
      {"\\U0001F600", {"1:\\", "6:\x01", "10:\xf0\x9f\x98\x80"}},
      {"\\ud800", {"1:\\"}},  // a surrogate is no character
      {"\\q", {"1:\\"}},
      {"\\", {"1:\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spellings(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace dnspin
