#include "log/render.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

RecordValue text(std::string t) {
  RecordValue v;
  v.text = std::move(t);
  return v;
}

TEST(RenderMessage, ExpandsOnlyTheFormatsOwnVerbs) {
  const ErrorValue absent;
  const ErrorValue present{"boom"};
  EXPECT_EQ(render_message("uri=%s", {"a%sb%d"}), "uri=a%sb%d");
  EXPECT_EQ(render_message("%d: x", {200}), "200: x");
  EXPECT_EQ(render_message("%d", {-42}), "-42");
  EXPECT_EQ(render_message("%d", {0}), "0");
  EXPECT_EQ(render_message("%v: %s", {absent, "body\nline2"}), "<nil>: body\nline2");
  EXPECT_EQ(render_message("%v", {present}), "boom");
  EXPECT_EQ(render_message("found %s%s: %v %v", {"home.", "example.com", "7", ""}),
            "found home.example.com: 7 ");
  EXPECT_EQ(render_message("100%% %s", {"x"}), "100% x");
  EXPECT_EQ(render_message("%s %s", {"x"}), "x %!s(MISSING)");
  EXPECT_EQ(render_message("", {}), "");
  EXPECT_EQ(render_message("%s", {std::string("a\0b", 3)}), std::string("a\0b", 3));
}

TEST(RenderMessage, RecordsShowFieldNamesAtEveryDepth) {
  RecordValue entries;
  entries.kind = RecordValue::Kind::kList;
  RecordValue a;
  a.kind = RecordValue::Kind::kRecord;
  a.fields = {{"Host", text("a")}, {"RecordID", text("1")}};
  RecordValue b = a;
  b.fields = {{"Host", text("b")}, {"RecordID", text("")}};
  entries.items = {a, b};
  RecordValue empty_list;
  empty_list.kind = RecordValue::Kind::kList;

  RecordValue reply;
  reply.kind = RecordValue::Kind::kRecord;
  RecordValue request;
  request.kind = RecordValue::Kind::kRecord;
  request.fields = {{"IP", text("")}};
  RecordValue inner;
  inner.kind = RecordValue::Kind::kRecord;
  inner.fields = {{"ResourceRecord", entries}};
  reply.fields = {{"Request", request}, {"Reply", inner}};
  EXPECT_EQ(render_message("%+v", {reply}),
            "{Request:{IP:} Reply:{ResourceRecord:[{Host:a RecordID:1} {Host:b RecordID:}]}}");

  inner.fields = {{"ResourceRecord", empty_list}};
  reply.fields = {{"Request", request}, {"Reply", inner}};
  EXPECT_EQ(render_message("%+v", {reply}), "{Request:{IP:} Reply:{ResourceRecord:[]}}");
}

}  // namespace
}  // namespace dnspin
