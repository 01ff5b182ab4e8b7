/*
 * The JSON library's syntax error message is reworked here in three ways: its id is removed, the
 * quoted input is cut to its last 32 bytes with the key masked, and its position is moved on by
 * the blanks that came before the text it saw. syntax_error_text() gets the message, the text it
 * quotes and those blanks as separate arguments. The cases change mostly one of these at a time.
 */
#include "registrar/json_error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "log/key_mask.h"

namespace dnspin {
namespace {

// 25 bytes long, while the mask takes 10, so masking a quote also shortens it.
constexpr const char* kKey = "0123456789abcdef012345678";

struct Case {
  const char* what;  // the rule the case pins
  std::string message;
  std::string last_read;
  std::string blanks;
  std::string want;
};

// Input and expected result share this frame, so a case that uses it for both can differ only in
// the quote. Its column 9 is the base for the case with blanks on the first line.
std::string quoting(std::string_view last_read) {
  return "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
         "last read: '" +
         std::string(last_read) + "'";
}

TEST(SyntaxErrorText, DropsTheIdCutsTheMaskedQuoteAndCountsTheBlanks) {
  const std::string euro = "\u20ac";
  std::string euros;
  // Eleven signs of three bytes make 33, one over the limit. The cut falls after the first byte of
  // the first sign, and the quote starts at the second sign.
  for (int i = 0; i < 11; ++i) euros += euro;
  const std::string key = kKey;
  const std::string mask(kKeyMask);
  const Case cases[] = {
      {"the exception id goes",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal; last read: 'x'",
       "x", "",
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       "last read: 'x'"},
      {"a message without an id keeps its text", quoting("x"), "x", "", quoting("x")},
      {"an id without its end stays", "[json.exception.parse_error.101 parse error", "", "",
       "[json.exception.parse_error.101 parse error"},
      {"32 bytes show whole", quoting(std::string(32, 'a')), std::string(32, 'a'), "",
       quoting(std::string(32, 'a'))},
      {"33 bytes lose the first", quoting("b" + std::string(32, 'a')), "b" + std::string(32, 'a'),
       "", quoting("..." + std::string(32, 'a'))},
      {"a cut inside a character moves to the next", quoting(euros), euros, "",
       quoting("..." + euros.substr(3))},
      {"a cut inside a control byte's form moves past it",
       quoting("<U+000A>" + std::string(30, 'a')), "<U+000A>" + std::string(30, 'a'), "",
       quoting("..." + std::string(30, 'a'))},
      {"a cut before a control byte's form keeps it", quoting(std::string(28, 'a') + "<U+000A>"),
       std::string(28, 'a') + "<U+000A>", "", quoting("..." + std::string(24, 'a') + "<U+000A>")},
      {"the key is masked before the cut", quoting(std::string(20, 'a') + key + "bbbbb"),
       std::string(20, 'a') + key + "bbbbb", "",
       quoting("..." + std::string(17, 'a') + mask + "bbbbb")},
      {"the key across the cut is masked whole, not cut to a piece",
       quoting("a" + key + std::string(20, 'b')), "a" + key + std::string(20, 'b'), "",
       quoting("a" + mask + std::string(20, 'b'))},
      {"a cut inside the mask moves to its start", quoting(key + std::string(30, 'b')),
       key + std::string(30, 'b'), "", quoting(mask + std::string(30, 'b'))},
      {"a cut inside a later mask moves to its start",
       quoting(std::string(5, 'a') + key + std::string(25, 'b')),
       std::string(5, 'a') + key + std::string(25, 'b'), "",
       quoting("..." + mask + std::string(25, 'b'))},
      {"a message without the quote keeps its text", quoting("x"), std::string(40, 'y'), "",
       quoting("x")},
      {"blanks on the first line add to the column", quoting("x"), "x", "   ",
       "parse error at line 1, column 12: syntax error while parsing value - invalid literal; "
       "last read: 'x'"},
      {"newlines among the blanks add to the line",
       "parse error at line 1, column 5: syntax error while parsing object key - invalid "
       "literal; last read: '{x'; expected string literal",
       "{x", "  \n  \n   ",
       "parse error at line 3, column 8: syntax error while parsing object key - invalid "
       "literal; last read: '{x'; expected string literal"},
      {"past the first line only the line changes",
       "parse error at line 2, column 0: e; last read: 'x'", "x", "\n\n  ",
       "parse error at line 4, column 0: e; last read: 'x'"},
      {"no line and column, nothing to count", "syntax error; last read: 'x'", "x", "\n ",
       "syntax error; last read: 'x'"},
      {"a line without a column is left", "parse error at line 3: e", "", "\n",
       "parse error at line 3: e"},
  };
  // Set for the whole table, so the cases without the key also show that masking leaves other text
  // alone.
  set_hidden_key(kKey);
  for (const Case& c : cases) {
    EXPECT_EQ(syntax_error_text(c.message, c.last_read, c.blanks), c.want) << c.what;
  }
  // Puts the empty key back, so that later tests in the same process do not run with this one.
  set_hidden_key("");
}

}  // namespace
}  // namespace dnspin
