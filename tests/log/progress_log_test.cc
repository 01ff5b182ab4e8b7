#include "log/progress_log.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The entry for the message `format` with `values` made at `t`, joined.
std::string entry(const std::tm& t, std::string_view format,
                  std::initializer_list<LogValue> values = {}) {
  return format_entry(t, render_message_parts(format, values)).joined();
}

TEST(FormatEntry, ZeroFillsAndEndsWithExactlyOneNewline) {
  const std::tm t = at(2024, 3, 9, 7, 5, 2);
  EXPECT_EQ(entry(t, "uri=x"), "2024/03/09 07:05:02 uri=x\n");
  EXPECT_EQ(entry(t, "body\n"), "2024/03/09 07:05:02 body\n");
  EXPECT_EQ(entry(t, ""), "2024/03/09 07:05:02 \n");
  EXPECT_EQ(entry(t, "a\nb"), "2024/03/09 07:05:02 a\nb\n");
  EXPECT_EQ(entry(t, "%s", {""}), "2024/03/09 07:05:02 \n");
  EXPECT_EQ(entry(t, "%s: %s", {"a", "b\n"}), "2024/03/09 07:05:02 a: b\n");
  EXPECT_EQ(entry(t, "%s%s", {"b\n", ""}), "2024/03/09 07:05:02 b\n");
  EXPECT_EQ(entry(at(999, 12, 31, 23, 59, 59), "x"), "0999/12/31 23:59:59 x\n");
}

TEST(FormatEntry, MasksTheKeyWithinAPartAndAcrossParts) {
  const std::tm t = at(2024, 3, 9, 7, 5, 2);
  const std::string m(kKeyMask);
  set_hidden_key("k3y!");
  struct Case {
    std::string_view format;  // two verbs, for `a` and `b`
    std::string a, b;
    std::string want;  // the message, masked
  };
  const Case cases[] = {
      {"uri=%s%s", "?key=k3y!", "&d=x", "uri=?key=" + m + "&d=x"},
      {"k3y!%s%s", "k3y!", "", m + m},
      {"k%s%s", "3y!", "", m},           // the format's literal and a value
      {"%s%s3y!", "", "k", m},           // a value and the literal after it
      {"%sy%s", "k3", "!", m},           // across three parts
      {"%s: %s", "k3", "y!", "k3: y!"},  // the key's pieces apart
      {"%s%s", "xk3", "y!k3y!", "x" + m + m},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry(t, c.format, {c.a, c.b}), "2024/03/09 07:05:02 " + c.want + "\n") << c.format;
  }
  set_hidden_key("");
}

TEST(FormatEntry, LeavesAPartWithoutTheKeyWhereItIs) {
  set_hidden_key("k3y!");
  const std::string body = "a reply body without the key\n";
  const MessageParts e =
      format_entry(at(2024, 3, 9, 7, 5, 2), render_message_parts("%d: %s", {200, body}));
  ASSERT_EQ(e.parts.size(), 4u);  // stamp, "200", ": ", the body
  EXPECT_EQ(e.parts[3].data(), body.data());
  set_hidden_key("");
}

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
