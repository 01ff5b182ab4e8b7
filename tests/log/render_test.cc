/*
 * Renders formats with lists of values and compares the joined text, covering the verbs, missing
 * values and records.
 */
#include "log/render.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

std::string rendered(std::string_view format, std::initializer_list<LogValue> values) {
  return render_message_parts(format, values).joined();
}

TEST(RenderMessage, ExpandsOnlyTheFormatsOwnVerbs) {
  // An ErrorValue built without text stands for no error and renders as "<nil>".
  const ErrorValue absent;
  const ErrorValue present{"boom"};
  // Verbs inside a value are plain text: the result is not scanned again, so a%sb%d comes through
  // whole.
  EXPECT_EQ(rendered("uri=%s", {"a%sb%d"}), "uri=a%sb%d");
  EXPECT_EQ(rendered("%d: x", {200}), "200: x");
  EXPECT_EQ(rendered("%d", {-42}), "-42");
  EXPECT_EQ(rendered("%d", {0}), "0");
  EXPECT_EQ(rendered("%v: %s", {absent, "body\nline2"}), "<nil>: body\nline2");
  EXPECT_EQ(rendered("%v", {present}), "boom");
  EXPECT_EQ(rendered("found %s%s: %v %v", {"home.", "example.com", "7", ""}),
            "found home.example.com: 7 ");
  EXPECT_EQ(rendered("100%% %s", {"x"}), "100% x");
  // A verb left without a value shows up in the text instead of reading past the list.
  EXPECT_EQ(rendered("%s %s", {"x"}), "x %!s(MISSING)");
  EXPECT_EQ(rendered("", {}), "");
  EXPECT_EQ(rendered("%s", {std::string("a\0b", 3)}), std::string("a\0b", 3));
}

// A record that shows whether it was asked for its field names.
const RecordRef kNamed{nullptr, [](std::string& out, const void*, bool with_names) {
                         out += with_names ? "{Name:x}" : "{x}";
                       }};

TEST(RenderMessage, OnlyPlusVAsksARecordForFieldNames) {
  EXPECT_EQ(rendered("%d: %+v (%s)", {200, kNamed, "body"}), "200: {Name:x} (body)");
  // The verb's type does not matter to a record: even %d gives the short form.
  EXPECT_EQ(rendered("%v %s %d", {kNamed, kNamed, kNamed}), "{x} {x} {x}");
}

}  // namespace
}  // namespace dnspin
