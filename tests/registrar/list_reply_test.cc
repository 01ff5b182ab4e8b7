#include "registrar/list_reply.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

struct Rendering {
  ListReply reply;
  std::string with_names;  // "%+v"
  std::string plain;       // "%v"
};

TEST(RenderListReply, ShowsFieldNamesAtEveryDepthOnlyWhenAsked) {
  ListReply two;
  two.Request.IP = "203.0.113.7";
  two.Reply.ResourceRecord = {{"a", "1", "A", "203.0.113.7", "3600"}, {"b", "", {}, {}, {}}};
  two.Reply.Code = "300";  // the verdict is kept out of the rendering
  const Rendering cases[] = {
      {ListReply{}, "{Request:{IP:} Reply:{ResourceRecord:[]}}", "{{} {[]}}"},
      {two,
       "{Request:{IP:203.0.113.7} Reply:{ResourceRecord:[{Host:a RecordID:1} {Host:b RecordID:}]}}",
       "{{203.0.113.7} {[{a 1} {b }]}}"},
  };
  for (const Rendering& c : cases) {
    std::string out = "prefix ";
    render_list_reply(out, c.reply, true);
    EXPECT_EQ(out, "prefix " + c.with_names);
    EXPECT_EQ(render_message_parts("%+v|%v", {record_ref(c.reply), record_ref(c.reply)}).joined(),
              c.with_names + "|" + c.plain);
  }
}

TEST(EqualsNumber, AcceptsEveryJsonFormOfExactlyTheNumberOnly) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"300", true},
      {"300.0", true},
      {"3e2", true},
      {"3E+02", true},
      {"30000e-2", true},
      {"0.003e5", true},
      {"110", false},
      {"-300", false},
      {"300.0000000000000001", false},
      {"299.99999999999999999", false},
      {"3e2000000000000000000", false},
      {"0x12C", false},
      {"+300", false},
      {"0300", false},
      {"300.", false},
      {"3e", false},
      {" 300", false},
      {"300x", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [text, equal] : cases) {
    EXPECT_EQ(equals_number(text, 300), equal) << text.value_or("(absent)");
  }
  EXPECT_TRUE(equals_number("0", 0));
  EXPECT_TRUE(equals_number("-0.0e7", 0));
  EXPECT_TRUE(equals_number("3600", 3600));
}

}  // namespace
}  // namespace dnspin
