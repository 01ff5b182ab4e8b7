#include "log/key_mask.h"

#include <gtest/gtest.h>

#include <span>

namespace dnspin {
namespace {

const std::string m(kKeyMask);
// A key as an installation configures it: 25 hex digits.
constexpr const char* kHex = "0123456789abcdef012345678";

struct Case {
  const char* what;  // the rule the case pins
  std::string key;
  std::string credential;
  Source source;
  std::string text;
  std::string want;
};

void expect_masks(std::span<const Case> cases);

TEST(MaskHiddenKey, HidesTheWholeKeyInEverySpelling) {
  const Case cases[] = {
      {"the empty key hides nothing", "", "", Source::kReply, "key=abc", "key=abc"},
      {"as it is", "k\"e\\y 1", "", Source::kOwn, "key=k\"e\\y 1&x=k\"e\\y 1",
       "key=" + m + "&x=" + m},
      {"quoted, as a transport failure shows a URL", "k\"e\\y 1", "", Source::kOwn,
       R"(Get "https://h/?key=k\"e\\y 1&d=x": eof)", "Get \"https://h/?key=" + m + "&d=x\": eof"},
      {"quoted, its blank as %20", "k\"e\\y 1", "", Source::kOwn,
       R"(Get "https://h/?key=k\"e\\y%201&d=x": eof)", "Get \"https://h/?key=" + m + "&d=x\": eof"},
      {"on the wire", "k\"e\\y 1", "", Source::kOwn, "GET /?key=k\"e\\y%201", "GET /?key=" + m},
      {"percent-encoded by a server", "k\"e\\y 1", "", Source::kOwn, "/?key=k%22e%5Cy%201",
       "/?key=" + m},
      {"lower-case hex", "k\"e\\y 1", "", Source::kOwn, "/?key=k%22e%5cy%201", "/?key=" + m},
      {"form-encoded", "k\"e\\y 1", "", Source::kOwn, "/?key=k%22e%5Cy+1", "/?key=" + m},
      {"within a text", kHex, "", Source::kOwn, "x0123456789abcdef012345678y", "x" + m + "y"},
      {"in upper case", kHex, "", Source::kOwn, "x0123456789ABCDEF012345678y", "x" + m + "y"},
      {"every byte percent-encoded", kHex, "", Source::kOwn,
       "key=%30%31%32%33%34%35%36%37%38%39%61%62%63%64%65%66%30%31%32%33%34%35%36%37%38",
       "key=" + m},
      // Each byte its own way.
      {"some bytes percent-encoded, some not", kHex, "", Source::kOwn,
       "key=0123%34%356789abc%64ef01234567%38&d=x", "key=" + m + "&d=x"},
      {"JSON \\u00XX escapes in a raw body", kHex, "", Source::kOwn,
       R"({"k":"\u0030123456789ab\u0063def01234567\u0038"})", "{\"k\":\"" + m + "\"}"},
      {"escapes, hex digits and letters in any case", kHex, "", Source::kOwn,
       R"(\U0030%31\x32\X33456789A%42%43DEF012345678)", m},
      {"a quoted escape of an encoded byte", "k\"e\\y 1", "", Source::kOwn, R"(k\u0022e\\y+1)", m},
      {"the longer spelling leaves nothing of itself", "k%2", "", Source::kOwn, "a=k%252&b=k%2",
       "a=" + m + "&b=" + m},
      {"runs that meet are masked each", "k3y!", "", Source::kOwn, "k3y!k3y!", m + m},
      {"runs that overlap are masked as one", kHex, "", Source::kOwn,
       "0123456789abcdef0123456789abcdef012345678", m},
      {"an own text shows a piece of the key", kHex, "", Source::kOwn, "0123456789abcdef01234567",
       "0123456789abcdef01234567"},
  };
  expect_masks(cases);
}

TEST(MaskHiddenKey, HidesEveryPieceOfTheKeyInTextFromAReply) {
  const Case cases[] = {
      {"a quote cut inside an echoed key", kHex, "", Source::kReply,
       R"('"0123456789abcdef01234567\q')", "'\"" + m + "\\q'"},
      {"six bytes of the key", kHex, "", Source::kReply, "x9abcdey", "x" + m + "y"},
      {"five bytes are no piece", kHex, "", Source::kReply, "x9abcdy", "x9abcdy"},
      {"a piece in upper case", kHex, "", Source::kReply, "xCDEF0123y", "x" + m + "y"},
      {"a piece in mixed spellings", kHex, "", Source::kReply, "x%61\\u0062cd%45%66y",
       "x" + m + "y"},
      {"pieces apart", kHex, "", Source::kReply, "345678 and abcdef", m + " and " + m},
      {"a key of six bytes or fewer is its own piece", "k3y!", "", Source::kReply, "k3y k3y!",
       "k3y " + m},
  };
  expect_masks(cases);
}

TEST(MaskHiddenKey, HidesTheCredentialBesideTheKey) {
  const Case cases[] = {
      {"both, in their spellings", "k3y", "Pr0xy S3cret", Source::kOwn,
       "key=k3y proxy 'http://u:Pr0xy S3cret@h' u:Pr0xy%20S3cret",
       "key=" + m + " proxy 'http://u:" + m + "@h' u:" + m},
      {"only whole: no pieces of it", "k3y", "Pr0xy S3cret", Source::kReply, "Pr0xy S3cre",
       "Pr0xy S3cre"},
      {"a mask is not searched again", "k3y", "e", Source::kReply, "k3y e", m + " " + m},
  };
  expect_masks(cases);
  set_hidden_key("k3y");
  set_hidden_credential("other");
  EXPECT_EQ(mask_hidden_key("k3y Pr0xy S3cret other", Source::kOwn), m + " Pr0xy S3cret " + m);
  set_hidden_credential("");
  EXPECT_EQ(mask_hidden_key("k3y other", Source::kOwn), m + " other");
  set_hidden_key("");
}

TEST(MaskHiddenKey, MasksAcrossPartsAndWritesTheRestFromWhereItIs) {
  set_hidden_key(kHex);
  const std::string body = "a long reply body without the key";
  std::vector<std::string_view> pieces;
  const auto masked = [&](const std::vector<MessagePart>& parts) {
    pieces.clear();
    std::string out;
    mask_hidden_key(parts, [&](std::string_view piece) {
      pieces.push_back(piece);
      out += piece;
    });
    return out;
  };
  EXPECT_EQ(masked({{"uri=?key=0123456789", Source::kOwn}, {"abcdef012345678&d", Source::kOwn}}),
            "uri=?key=" + m + "&d");
  // A piece counts only within text from a reply.
  EXPECT_EQ(masked({{"x012345", Source::kOwn}, {"6789a", Source::kReply}}), "x0123456789a");
  EXPECT_EQ(masked({{"x012345", Source::kReply}, {"6789a", Source::kReply}}), "x" + m);
  EXPECT_EQ(masked({{"200: ", Source::kOwn}, {body, Source::kReply}, {")", Source::kOwn}}),
            "200: " + body + ")");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1].data(), body.data());
  set_hidden_key("");
}

void expect_masks(std::span<const Case> cases) {
  for (const Case& c : cases) {
    set_hidden_key(c.key);
    set_hidden_credential(c.credential);
    EXPECT_EQ(mask_hidden_key(c.text, c.source), c.want) << c.what;
  }
  set_hidden_key("");
  set_hidden_credential("");
}

}  // namespace
}  // namespace dnspin
