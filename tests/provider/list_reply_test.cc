/*
 * A ListReply is turned into log text here, directly and through the message verbs, and a reply
 * code kept as text is compared with a number. Both renderings come from the same reply, so the
 * expected texts differ only in the field names.
 */
#include "provider/list_reply.h"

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
  // The second record has an empty id and absent details. The id shows as nothing after its colon,
  // and the details appear for neither record.
  two.Reply.ResourceRecord = {{"a", "1", "A", "203.0.113.7", "3600"}, {"b", "", {}, {}, {}}};
  two.Reply.Code = "300";  // the verdict is kept out of the rendering
  const Rendering cases[] = {
      {ListReply{}, "{Request:{IP:} Reply:{ResourceRecord:[]}}", "{{} {[]}}"},
      {two,
       "{Request:{IP:203.0.113.7} Reply:{ResourceRecord:[{Host:a RecordID:1} {Host:b RecordID:}]}}",
       "{{203.0.113.7} {[{a 1} {b }]}}"},
  };
  for (const Rendering& c : cases) {
    // Text already in the string must survive, since rendering appends.
    std::string out = "prefix ";
    render_list_reply(out, c.reply, true);
    EXPECT_EQ(out, "prefix " + c.with_names);
    EXPECT_EQ(render_message_parts("%+v|%v", {record_ref(c.reply), record_ref(c.reply)}).joined(),
              c.with_names + "|" + c.plain);
  }
}

// The value counts, not the spelling: "3e2" is 3 times 100. The whole text has to be the number,
// so a blank before it or a letter after it fails, as do empty and absent texts.
TEST(EqualsNumber, AcceptsEveryJsonFormOfTheNumberOnly) {
  EXPECT_TRUE(equals_number("300", 300));
  EXPECT_TRUE(equals_number("300.0", 300));
  EXPECT_TRUE(equals_number("3e2", 300));
  EXPECT_FALSE(equals_number("110", 300));
  EXPECT_FALSE(equals_number(" 300", 300));
  EXPECT_FALSE(equals_number("300x", 300));
  EXPECT_FALSE(equals_number("", 300));
  EXPECT_FALSE(equals_number(std::nullopt, 300));
}

}  // namespace
}  // namespace dnspin
