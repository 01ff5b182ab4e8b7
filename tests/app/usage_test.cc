/*
 * Compares usage_text's complete output for given settings, so that a changed blank, tab or option
 * order fails the test.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

TEST(UsageText, ListsOptionsInNameOrderWithTheirDefaults) {
  // A key is configured here, but its option shows no default; the exact comparison fails if
  // "secretkey" appears.
  EXPECT_EQ(usage_text("/usr/bin/dnspin", Settings{"example.com", "*.home.", "secretkey"}),
            "Usage of /usr/bin/dnspin:\n"
            "  -apikey string\n"
            "    \tnamesilo api key\n"
            "  -domain string\n"
            "    \tdomain to point to this IP (default \"example.com\")\n"
            "  -prefix string\n"
            "    \tsubdomain to point to this IP, empty str ok (default \"*.home.\")\n");
}

TEST(UsageText, NoDomainNoteWithoutAnInstallationDomain) {
  // An empty domain drops the whole default note, not just the text between its quotes.
  EXPECT_EQ(usage_text("./dnspin", Settings{"", "*.home.", ""}),
            "Usage of ./dnspin:\n"
            "  -apikey string\n"
            "    \tnamesilo api key\n"
            "  -domain string\n"
            "    \tdomain to point to this IP\n"
            "  -prefix string\n"
            "    \tsubdomain to point to this IP, empty str ok (default \"*.home.\")\n");
}

TEST(UsageText, QuotesTheDomainDefault) {
  // The tab and the byte ff go in raw and must come out as the visible escapes \t and \xff.
  const std::string text = usage_text("d", Settings{"a\"b\\c\td\xff", "*.home.", ""});
  EXPECT_NE(text.find("(default \"a\\\"b\\\\c\\td\\xff\")\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace dnspin
