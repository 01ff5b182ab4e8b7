#include "registrar/json_key.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

struct Case {
  const char* json_key;
  const char* field_key;
  bool matches;
};

TEST(JsonKeyMatches, FoldsAsciiCaseAndTheTwoLettersThatFoldToAscii) {
  const Case cases[] = {
      {"host", "host", true},
      {"HOST", "host", true},
      {"Record_ID", "record_id", true},
      {"hos", "host", false},
      {"hosts", "host", false},
      {"", "host", false},
      {"", "", true},
      {"recordid", "record_id", false},
      {"re\xc5\xbfource_record", "resource_record", true},  // U+017F long s
      {"\xe2\x84\xaa", "k", true},                          // U+212A Kelvin sign
      {"\xe2\x84\xaa", "K", true},
      {"\xc3\x9f", "ss", false},  // U+00DF folds to no ASCII letter
      {"\xff", "\xff", true},     // invalid UTF-8 matches itself
      {"\xff", "\xfe", false},
      {"\xc5", "\xc5\xbf", false},  // a cut sequence is not the letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_key_matches(c.json_key, c.field_key), c.matches)
        << c.json_key << " / " << c.field_key;
  }
}

}  // namespace
}  // namespace dnspin
