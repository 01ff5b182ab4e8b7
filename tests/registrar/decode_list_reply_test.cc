/*
 * Reply bodies go in as JSON text, and a ListReply or one error message comes out.
 * read_list_reply() reads the whole reply, whereas read_verdict() takes the code and detail and
 * passes over the records. The accepted cases are compared through the reply's log rendering,
 * which leaves out the verdict and the record details, so those have tests that look at the fields
 * directly. The rest pins the wording of the errors, how much of the input they quote, and the
 * limits on token size and number of entries.
 */
#include "registrar/decode_list_reply.h"

#include <gtest/gtest.h>

#include "http/bounds.h"
#include "log/render.h"
#include "registrar/list_reply_fields.h"

namespace dnspin {
namespace {

// Uses the form with field names, so a value that lands in the wrong field shows up in the
// comparison.
std::string rendered(const ListReply& reply) {
  std::string out;
  render_list_reply(out, reply, true);
  return out;
}

struct Accepted {
  std::string body;
  std::string want;  // the "%+v" rendering
};

TEST(ListReplyFields, GiveEachTextAndListItsPlace) {
  EXPECT_TRUE(has_its_places(kListReplyFields));
}

// A key matches its field without regard to case, but the underscore counts: "Record_Id" fills
// RecordID and "recordid" does not. A key counts only at its own depth, so an "IP" outside the
// request is ignored. When a key comes twice the later value wins, except that null leaves a text
// as it was.
TEST(ReadListReply, FillsFieldsByTheKeyRules) {
  const Accepted cases[] = {
      {"{}", "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      {"null", "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      {" \t\r\n{\"request\":{\"ip\":\"203.0.113.7\"}}",
       "{Request:{IP:203.0.113.7} Reply:{ResourceRecord:[]}}"},
      {R"({"IP":"x","Request":{"IP":"1.2.3.4"}})",
       "{Request:{IP:1.2.3.4} Reply:{ResourceRecord:[]}}"},
      {R"({"reply":{"resource_record":[{"host":"a","record_id":"1"},{"Host":"b","Record_Id":"2"}]}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host:a RecordID:1} {Host:b RecordID:2}]}}"},
      {R"({"reply":{"resource_record":[{"host":"a","recordid":"1","RecordID":"2"}]}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host:a RecordID:}]}}"},
      // U+017F (long s) folds to 's'.
      {"{\"reply\":{\"re\xc5\xbfource_record\":[{\"ho\xc5\xbft\":\"h\"}]}}",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host:h RecordID:}]}}"},
      {R"({"reply":{"resource_record":null}})", "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      {R"({"reply":{"resource_record":[null,{"host":"a"}]}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host: RecordID:} {Host:a RecordID:}]}}"},
      {R"({"request":null,"reply":null})", "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      {R"({"request":{"ip":"a"},"request":{"ip":null}})",
       "{Request:{IP:a} Reply:{ResourceRecord:[]}}"},
      {R"({"request":{"ip":"a"},"request":{"ip":"b"}})",
       "{Request:{IP:b} Reply:{ResourceRecord:[]}}"},
      // Members matching no field are skipped whatever they hold.
      {R"({"x":[1,{"a":true}],"request":{"operation":5,"ip":"i"},"reply":{"code":300,"detail":"ok",)"
       R"("resource_record":[{"type":"A","value":"1.2.3.4","ttl":7207,"extra":{"n":[1]},"host":"h"}]}})",
       "{Request:{IP:i} Reply:{ResourceRecord:[{Host:h RecordID:}]}}"},
      // Also numbers beyond the range of a double.
      {R"({"n":1e400,"request":{"distance":-1e400,"ip":"i"},"reply":{"x":[1E+999]}})",
       "{Request:{IP:i} Reply:{ResourceRecord:[]}}"},
      {R"({"n":)" + std::string(401, '9') + R"(,"m":-)" + std::string(401, '9') + "}",
       "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      {"{\"request\":{\"ip\":\"a\\u0062\\n\"}}", "{Request:{IP:ab\n} Reply:{ResourceRecord:[]}}"},
      // What follows the first value is never looked at.
      {R"({"request":{"ip":"a"}} {"request":{"ip":"b"}})",
       "{Request:{IP:a} Reply:{ResourceRecord:[]}}"},
      {R"({"request":{"ip":"a"}}garbage{)", "{Request:{IP:a} Reply:{ResourceRecord:[]}}"},
      {R"(nullx)", "{Request:{IP:} Reply:{ResourceRecord:[]}}"},
      // One record as an object is the list of that one entry.
      {R"({"reply":{"resource_record":{"host":"a","record_id":"1","extra":{"x":[{}]}},"code":300}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host:a RecordID:1}]}}"},
      {R"({"reply":{"resource_record":[{"host":"a"}],"resource_record":{}}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host: RecordID:}]}}"},
      {R"({"reply":{"resource_record":{},"detail":"x"},"request":{"ip":"b"}})",
       "{Request:{IP:b} Reply:{ResourceRecord:[{Host: RecordID:}]}}"},
      // A later list replaces an earlier one.
      {R"({"reply":{"resource_record":[{"host":"a"},{"host":"b"}],"resource_record":[{"host":"c"}]}})",
       "{Request:{IP:} Reply:{ResourceRecord:[{Host:c RecordID:}]}}"},
  };
  // Both checks go on after a failure, so one run reports each case that is off. The body is
  // printed with it, as the cases have no names.
  for (const Accepted& c : cases) {
    const ListReplyReading r = read_list_reply(c.body);
    EXPECT_FALSE(r.error) << c.body << " -> " << r.error.value_or("");
    EXPECT_EQ(rendered(r.reply), c.want) << c.body;
  }
}

struct Rejected {
  std::string body;
  std::string error;  // exact, or a part of it when `part` is set
  bool part = false;
};

// Input that ends early has two messages: "EOF" when there was nothing but blanks, and "unexpected
// EOF" once a value had begun. A value of the wrong type is reported with the path of its field,
// in the lowercase spelling of the JSON keys and not that of the C++ members.
TEST(ReadListReply, RejectsWithTheReadersMessage) {
  // Cases marked as a part leave the position and the quoted input open; those are pinned in full
  // by the syntax error test below.
  const Rejected cases[] = {
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"request":{"ip":"1.2)", "unexpected EOF"},
      {R"({"request")", "unexpected EOF"},
      {"[1.", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {"{x}", "syntax error", true},
      {"{\"a\":1,}", "syntax error", true},
      {"{\"request\":{\"ip\":\"a\nb\"}}", "syntax error", true},
      {"\xef\xbb\xbf{}", "invalid character", true},
      {R"({"reply":{"resource_record":[{"record_id":5}]}})",
       "json: cannot unmarshal number into field reply.resource_record.record_id of type string"},
      {R"({"reply":{"resource_record":[{"record_id":1e400}]}})",
       "json: cannot unmarshal number into field reply.resource_record.record_id of type string"},
      {R"({"request":{"ip":["a"]}})",
       "json: cannot unmarshal array into field request.ip of type string"},
      {R"({"request":{"ip":true}})",
       "json: cannot unmarshal bool into field request.ip of type string"},
      {R"({"request":{"ip":{}}})",
       "json: cannot unmarshal object into field request.ip of type string"},
      {R"({"request":"x"})", "json: cannot unmarshal string into field request of type object"},
      {R"({"request":[]})", "json: cannot unmarshal array into field request of type object"},
      {R"({"reply":{"resource_record":"x"}})",
       "json: cannot unmarshal string into field reply.resource_record of type array"},
      {R"({"reply":{"resource_record":{"host":{}}}})",
       "json: cannot unmarshal object into field reply.resource_record.host of type string"},
      {R"({"reply":{"resource_record":[[]]}})",
       "json: cannot unmarshal array into an element of reply.resource_record of type object"},
      {R"({"reply":{"resource_record":["a"]}})",
       "json: cannot unmarshal string into an element of reply.resource_record of type object"},
      {"5", "json: cannot unmarshal number into the reply of type object"},
      {"\"x\"", "json: cannot unmarshal string into the reply of type object"},
      {"[]", "json: cannot unmarshal array into the reply of type object"},
      // A syntax error later on wins over an earlier type mismatch.
      {R"({"request":{"ip":5}, x})", "syntax error", true},
      // The first mismatch is the one reported.
      {R"({"request":{"ip":5},"reply":{"resource_record":"x"}})",
       "json: cannot unmarshal number into field request.ip of type string"},
  };
  for (const Rejected& c : cases) {
    const ListReplyReading r = read_list_reply(c.body);
    // Has to be fatal, because the lines below read the message through the optional.
    ASSERT_TRUE(r.error) << c.body;
    if (c.part) {
      EXPECT_NE(r.error->find(c.error), std::string::npos) << c.body << " -> " << *r.error;
      // The JSON library puts an id in brackets before its messages, and that must not reach the
      // caller.
      EXPECT_EQ(r.error->find("[json.exception"), std::string::npos) << *r.error;
    } else {
      EXPECT_EQ(*r.error, c.error) << c.body;
    }
  }
}

// The message names where the error is and quotes no more than the last 32
// bytes read, cut where a character, or the reader's form of a control byte,
// begins.
TEST(ReadListReply, SyntaxErrorsQuoteLittleAndCountTheLeadingBlanks) {
  // Each euro sign takes three bytes, so a cut at a fixed number of bytes can fall inside one.
  std::string euros;
  for (int i = 0; i < 20; ++i) euros += "\u20ac";
  const Rejected cases[] = {
      {"{\"request\":{\"ip\":\"" + std::string(100, 'a') + "\n\"}}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '..." +
           std::string(24, 'a') + "<U+000A>'"},
      {"{\"request\":{\"ip\":\"x" + euros + "a\n\"}}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '..." +
           euros.substr(0, 21) + "a<U+000A>'"},
      {"{\n\n\n\n\n\n\n\n\n\nx}",
       "parse error at line 11, column 1: syntax error while parsing object key - invalid "
       "literal; last read: '...<U+000A><U+000A><U+000A>x'; expected string literal"},
      {"  \n  \n   {x}",
       "parse error at line 3, column 5: syntax error while parsing object key - invalid "
       "literal; last read: '{x'; expected string literal"},
  };
  for (const Rejected& c : cases) {
    const ListReplyReading r = read_list_reply(c.body);
    ASSERT_TRUE(r.error) << c.body;
    EXPECT_EQ(*r.error, c.error);
  }
}

// Builds a whole reply around copies of one entry: list_of(2) gives
// {"reply":{"resource_record":[{},{}]}}. With no entries the list is empty but present.
std::string list_of(size_t entries, std::string_view entry = "{}") {
  std::string body = R"({"reply":{"resource_record":[)";
  for (size_t i = 0; i < entries; ++i) {
    // JSON allows no comma before the first entry or after the last, so it goes in front of each
    // one but the first.
    if (i != 0) body += ',';
    body += entry;
  }
  return body + "]}}";
}

// What the reader holds at once: a string from its opening quote up to the
// next token, and a run between two tokens, each up to kMaxTokenBytes.
TEST(ReadListReply, StopsAtTheBoundsOfWhatItHolds) {
  // Shifting by 20 bits divides by 1048576, the bytes in a MiB.
  const std::string token_error = "a JSON token, or the text between two, is longer than " +
                                  std::to_string(kMaxTokenBytes >> 20) + " MiB";
  const std::string entries_error =
      "reply.resource_record holds more than " + std::to_string(kMaxListEntries) + " entries";
  // `"`, the text, `"` and `}`.
  const std::string at_bound(kMaxTokenBytes - 3, 'a');
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  // The first two cases differ by one letter and lie on either side of the token limit. Blanks
  // inside the object count towards it, but blanks before the first value do not, even at twice
  // the limit. Entries that are null count like any others. In the last case substr(28) cuts off
  // everything up to the list's opening bracket, so that the full list can follow a list of one; a
  // count carried over would exceed the limit by one.
  const Case cases[] = {
      {R"({"x":")" + at_bound + "\"}", std::nullopt},
      {R"({"x":")" + at_bound + "a\"}", token_error},
      {R"({"request":{"ip":")" + at_bound + "\"}}", token_error},
      {R"({"x":)" + std::string(kMaxTokenBytes, '1') + "}", token_error},
      {"{" + std::string(kMaxTokenBytes, '\n') + "}", token_error},
      {std::string(2 * kMaxTokenBytes, '\n') + "{}", std::nullopt},
      {list_of(kMaxListEntries), std::nullopt},
      {list_of(kMaxListEntries + 1), entries_error},
      {list_of(kMaxListEntries + 1, "null"), entries_error},
      // A later list starts the count again.
      {R"({"reply":{"resource_record":[{}],"resource_record":)" +
           list_of(kMaxListEntries).substr(28),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const ListReplyReading r = read_list_reply(c.body);
    // Bodies here can be as long as two full tokens, so only the start is printed.
    EXPECT_EQ(r.error, c.error) << c.body.substr(0, 60);
  }
  // Having no error is not enough: the full list must also arrive with none of its entries
  // dropped.
  EXPECT_EQ(read_list_reply(list_of(kMaxListEntries)).reply.Reply.ResourceRecord.size(),
            kMaxListEntries);
}

// Skipping goes further than leaving the records out of the result. A list over the entry limit,
// or a number in the list's place, is an error for read_list_reply() but not here.
TEST(ReadVerdict, SkipsTheRecords) {
  const ListReplyReading r = read_verdict(
      R"({"reply":{"code":110,"detail":"Invalid API Key","resource_record":[{"host":"h"}]}})");
  ASSERT_FALSE(r.error);
  // The code was a JSON number in the body and is kept as text.
  EXPECT_EQ(r.reply.Reply.Code, "110");
  EXPECT_EQ(r.reply.Reply.Detail, "Invalid API Key");
  EXPECT_TRUE(r.reply.Reply.ResourceRecord.empty());
  EXPECT_FALSE(read_verdict(list_of(kMaxListEntries + 1)).error);
  EXPECT_FALSE(read_verdict(R"({"reply":{"resource_record":5}})").error);
}

// The fields are read one by one because the rendering cannot show them. The last check on the
// rendering proves that filling them changes nothing there.
TEST(ReadListReply, KeepsTheVerdictAndRecordDetailsOutOfTheRendering) {
  const ListReplyReading r = read_list_reply(
      R"({"reply":{"code":"300","detail":"success","resource_record":)"
      R"([{"host":"h","record_id":"1","type":"TXT","value":"v=spf1","ttl":3600}]}})");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.reply.Reply.Code, "300");
  EXPECT_EQ(r.reply.Reply.Detail, "success");
  ASSERT_EQ(r.reply.Reply.ResourceRecord.size(), 1u);
  EXPECT_EQ(r.reply.Reply.ResourceRecord[0].Type, "TXT");
  EXPECT_EQ(r.reply.Reply.ResourceRecord[0].Value, "v=spf1");
  // The TTL was written without quotes and is kept as the digits in the reply.
  EXPECT_EQ(r.reply.Reply.ResourceRecord[0].TTL, "3600");
  EXPECT_EQ(rendered(r.reply), "{Request:{IP:} Reply:{ResourceRecord:[{Host:h RecordID:1}]}}");
  // A number beyond the range of a double is kept as it is written.
  EXPECT_EQ(read_list_reply(R"({"reply":{"code":-1E+999}})").reply.Reply.Code, "-1E+999");
}

// The verdict and an entry's type, value and TTL take any JSON value: a
// string or a number as written, a bool, and "<object>" or "<array>" for
// what they hold; null leaves them absent.
TEST(ReadListReply, KeepsAnyValueOfTheVerdictAndRecordDetailsAsText) {
  struct Kept {
    std::string value;
    std::optional<std::string> want;
  };
  // Numbers keep their spelling: "1.50" does not lose its last zero, as it would on the way
  // through a double.
  const Kept cases[] = {
      {R"("s")", "s"},     {"1.50", "1.50"},       {"-7", "-7"},
      {"true", "true"},    {"false", "false"},     {R"({"a":[1]})", "<object>"},
      {"[{}]", "<array>"}, {"null", std::nullopt},
  };
  for (const Kept& c : cases) {
    const std::string& v = c.value;
    // The same value is put in all five places, so one case shows that the verdict and the entry's
    // details follow one rule.
    const ListReplyReading r = read_list_reply(R"({"reply":{"code":)" + v + R"(,"detail":)" + v +
                                               R"(,"resource_record":[{"type":)" + v +
                                               R"(,"value":)" + v + R"(,"ttl":)" + v + "}]}}");
    // gtest builds the message only when the check fails, so the error is read only when there is
    // one.
    ASSERT_FALSE(r.error) << v << " -> " << *r.error;
    // Must hold before the first entry is taken below.
    ASSERT_EQ(r.reply.Reply.ResourceRecord.size(), 1u) << v;
    const RecordEntry& entry = r.reply.Reply.ResourceRecord[0];
    EXPECT_EQ(r.reply.Reply.Code, c.want) << v;
    EXPECT_EQ(r.reply.Reply.Detail, c.want) << v;
    EXPECT_EQ(entry.Type, c.want) << v;
    EXPECT_EQ(entry.Value, c.want) << v;
    EXPECT_EQ(entry.TTL, c.want) << v;
  }
}

}  // namespace
}  // namespace dnspin
