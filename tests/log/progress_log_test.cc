/*
 * These tests pin the text of one log entry: a time stamp, the rendered message and a closing
 * newline, with the hidden key replaced by the mask. Most go through entry(), which joins the
 * pieces that format_entry() hands to its callback; one collects the pieces themselves to see
 * where they point. The key given to set_hidden_key() outlasts the call, so a test that sets it
 * puts the empty key back before it ends.
 */
#include "log/progress_log.h"

#include <gtest/gtest.h>

#include "log/key_mask.h"

namespace dnspin {
namespace {

// Takes the year and month as people write them. std::tm counts years from 1900 and months from 0,
// so 2024 and 3 are stored as 124 and 2.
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
  std::string out;
  format_entry(t, render_message_parts(format, values),
               [&](std::string_view piece) { out += piece; });
  return out;
}

// A message that already ends in a newline gets no second one, even when an empty value follows
// it. A newline inside the message stays, and the year 999 is filled to four digits.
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
  // In the last case the values join to "xk3y!k3y!": the first key spans both values and the
  // second lies within one, so two masks follow the "x".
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
  // Only the view onto `body` is followed after the call, since `body` outlives it. Equal data
  // pointers show that the text was passed on without a copy.
  std::vector<std::string_view> pieces;
  format_entry(at(2024, 3, 9, 7, 5, 2), render_message_parts("%d: %s", {200, body}),
               [&](std::string_view piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 4u);  // stamp, "200", ": ", the body
  EXPECT_EQ(pieces[3].data(), body.data());
  EXPECT_EQ(pieces[3].size(), body.size());
  set_hidden_key("");
}

TEST(FormatEntry, MasksPiecesOfTheKeyOnlyInValuesFromAReply) {
  const std::tm t = at(2024, 3, 9, 7, 5, 2);
  set_hidden_key("0123456789abcdef012345678");
  // "abcdef" is bytes 10 to 15 of the key. As a plain value it is masked, while the same six
  // letters inside OwnText stay readable.
  EXPECT_EQ(entry(t, "found %s: %v", {OwnText{"h.abcdef.com"}, "abcdef"}),
            "2024/03/09 07:05:02 found h.abcdef.com: " + std::string(kKeyMask) + "\n");
  // The format's own text neither: a piece there runs across into a value.
  EXPECT_EQ(entry(t, "abc%s", {"def"}), "2024/03/09 07:05:02 abcdef\n");
  set_hidden_key("");
}

TEST(FormatEntry, EndsWithOneNewlineAfterTheMask) {
  // The key's last byte is the newline itself, so masking takes it away and the entry still has to
  // get one of its own.
  set_hidden_key("k3y\n");
  EXPECT_EQ(entry(at(2024, 3, 9, 7, 5, 2), "%s", {"k3y\n"}),
            "2024/03/09 07:05:02 " + std::string(kKeyMask) + "\n");
  set_hidden_key("");
}

}  // namespace
}  // namespace dnspin
