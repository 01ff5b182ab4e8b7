/*
 * Pins how any bytes become a quoted text on one line: printable characters stay, and everything
 * else turns into a backslash escape. The input need not be valid UTF-8.
 */
#include "quote.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesAsTheUsageTextAndFailureTextsShowThem) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"*.home.", R"("*.home.")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII stays
      {"\xc2\xa0", R"("\u00a0")"},                                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},                               // zero-width space
      {"\xc2\x85", R"("\u0085")"},                                   // C1 control
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // emoji
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                       // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},                       // noncharacter
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xe2\x82", R"("\xe2\x82")"},
      {"k=\"1\\2\"&x", R"("k=\"1\\2\"&x")"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << "input: " << c.in;
  }
}

// The expected text is a raw string, so its \n is a backslash and a letter, not a newline.
TEST(Quote, InnerFormIsTheQuotedTextWithoutItsQuotes) {
  EXPECT_EQ(quote_inner("a\"b\n"), R"(a\"b\n)");
}

}  // namespace
}  // namespace dnspin
