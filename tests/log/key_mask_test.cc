#include "log/key_mask.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

TEST(MaskHiddenKey, HidesEveryFormOfTheKey) {
  set_hidden_key("");
  EXPECT_EQ(mask_hidden_key("key=abc"), "key=abc");

  set_hidden_key("k\"e\\y 1");
  const std::string m(kKeyMask);
  EXPECT_EQ(mask_hidden_key("key=k\"e\\y 1&x=k\"e\\y 1"), "key=" + m + "&x=" + m);
  EXPECT_EQ(mask_hidden_key(R"(Get "https://h/?key=k\"e\\y 1&d=x": eof)"),
            "Get \"https://h/?key=" + m + "&d=x\": eof");
  EXPECT_EQ(mask_hidden_key("GET /?key=k\"e\\y%201"), "GET /?key=" + m);

  set_hidden_key("0123456789abcdef012345678");
  EXPECT_EQ(mask_hidden_key("x0123456789abcdef012345678y"), "x" + m + "y");
  EXPECT_EQ(mask_hidden_key("0123456789abcdef01234567"), "0123456789abcdef01234567");
  // Echoed in upper case, or with every byte percent-encoded.
  EXPECT_EQ(mask_hidden_key("x0123456789ABCDEF012345678y"), "x" + m + "y");
  EXPECT_EQ(mask_hidden_key("key=%30%31%32%33%34%35%36%37%38%39%61%62%63%64%65%66%30%31%32%33%34"
                            "%35%36%37%38"),
            "key=" + m);
  set_hidden_key("");
}

TEST(MaskHiddenKey, HidesTheCredentialBesideTheKey) {
  set_hidden_key("k3y");
  set_hidden_credential("Pr0xy S3cret");
  const std::string m(kKeyMask);
  EXPECT_EQ(mask_hidden_key("key=k3y proxy 'http://u:Pr0xy S3cret@h' u:Pr0xy%20S3cret"),
            "key=" + m + " proxy 'http://u:" + m + "@h' u:" + m);
  set_hidden_credential("other");
  EXPECT_EQ(mask_hidden_key("k3y Pr0xy S3cret other"), m + " Pr0xy S3cret " + m);
  set_hidden_credential("");
  EXPECT_EQ(mask_hidden_key("k3y other"), m + " other");
  set_hidden_key("");
}

TEST(MaskHiddenKey, HidesTheKeyAsUrlsCarryIt) {
  set_hidden_key("k\"e\\y 1");
  const std::string m(kKeyMask);
  // The URL of a hop after a redirect, quoted in a transport failure.
  EXPECT_EQ(mask_hidden_key(R"(Get "https://h/?key=k\"e\\y%201&d=x": eof)"),
            "Get \"https://h/?key=" + m + "&d=x\": eof");
  // Written back percent-encoded by a server, in a Location.
  EXPECT_EQ(mask_hidden_key("/?key=k%22e%5Cy%201"), "/?key=" + m);
  EXPECT_EQ(mask_hidden_key("/?key=k%22e%5cy%201"), "/?key=" + m);
  EXPECT_EQ(mask_hidden_key("/?key=k%22e%5Cy+1"), "/?key=" + m);

  // The longer spelling goes first and leaves nothing of itself behind.
  set_hidden_key("k%2");
  EXPECT_EQ(mask_hidden_key("a=k%252&b=k%2"), "a=" + m + "&b=" + m);
  set_hidden_key("");
}

}  // namespace
}  // namespace dnspin
