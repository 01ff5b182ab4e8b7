#include "app/verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "registrar/decode_list_reply.h"

namespace dnspin {
namespace {

constexpr const char* kOp = "dnsUpdateRecord";

constexpr const char* kNotJson = "dnsUpdateRecord not confirmed: the reply is not JSON: ";

struct ChangeCase {
  std::string body;
  const char* refusal;  // null when the body confirms
  bool part = false;    // the refusal only begins with `refusal`
};

TEST(ChangeRefusal, ConfirmsOnlyAWholeObjectWithCode300) {
  const std::string detail_over_cap =
      R"({"reply":{"code":300,"detail":")" + std::string((1 << 20) + 1, 'x') + R"("}})";
  // clang-format off
  const ChangeCase cases[] = {
      {R"({"reply":{"code":300,"detail":"success"}})", nullptr},
      {R"({"reply":{"code":"300"}})", nullptr},
      {R"({"reply":{"code":3e2}})", nullptr},
      {R"({"reply":{"code":300.0}})", nullptr},
      {"\xEF\xBB\xBF \r\n{\"reply\":{\"code\":300}}", nullptr},
      {R"({"request":{"ip":5},"reply":{"code":300}} and then anything)", nullptr},
      {R"({"reply":{"code":300,"resource_record":"x"}})", nullptr},
      // Not read whole: cut short, or broken after the code.
      {R"({"reply":{"code":110,"detail":"Invalid API Key")", "dnsUpdateRecord not confirmed: the reply is not JSON: unexpected EOF"},
      {"{\"reply\":{\"code\":300,\"detail\":\"a\x01\"}}", kNotJson, true},
      {R"({"reply":{"code":300,"detail":"\q"}})", kNotJson, true},
      {R"({"reply":{"code":300,"x":NaN}})", kNotJson, true},
      {R"({"reply":{"code":300,}})", kNotJson, true},
      {"", "dnsUpdateRecord not confirmed: the reply is not JSON: EOF"},
      {"OK", kNotJson, true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", kNotJson, true},
      {std::string("{\"reply\":{\"code\":300}}").insert(0, 1, '\0'), kNotJson, true},
      {detail_over_cap, kNotJson, true},
      // No code.
      {R"({"reply":{"detail":"success"}})", "dnsUpdateRecord not confirmed: the reply has no reply.code"},
      {R"({"code":300})", "dnsUpdateRecord not confirmed: the reply has no reply.code"},
      {"null", "dnsUpdateRecord not confirmed: the reply has no reply.code"},
      {"[300]", "dnsUpdateRecord not confirmed: the reply has no reply.code"},
      {R"({"reply":"300"})", "dnsUpdateRecord not confirmed: the reply has no reply.code"},
      // Another code, or one that does not read as the number.
      {R"({"reply":{"code":110,"detail":"Invalid API Key"}})", "dnsUpdateRecord failed with code 110: Invalid API Key"},
      {R"({"reply":{"code":"0x12C"}})", "dnsUpdateRecord failed with code 0x12C"},
      {R"({"reply":{"code":300.0000000000000001}})", "dnsUpdateRecord failed with code 300.0000000000000001"},
      {R"({"reply":{"code":"3e2"}})", "dnsUpdateRecord failed with code 3e2"},
      {R"({"reply":{"code":" 300"}})", "dnsUpdateRecord failed with code  300"},
      {R"({"reply":{"code":true}})", "dnsUpdateRecord failed with code true"},
      {R"({"reply":{"code":{}}})", "dnsUpdateRecord failed with code <object>"},
      {R"({"reply":{"code":300,"code":280,"detail":""}})", "dnsUpdateRecord failed with code 280"},
  };
  // clang-format on
  for (const ChangeCase& c : cases) {
    const std::optional<std::string> refusal = change_refusal(kOp, c.body);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.body << " -> " << refusal.value_or("");
    } else if (c.part) {
      EXPECT_TRUE(refusal && refusal->starts_with(c.refusal))
          << c.body.substr(0, 80) << " -> " << refusal.value_or("(confirmed)");
    } else {
      EXPECT_EQ(refusal.value_or("(confirmed)"), c.refusal) << c.body;
    }
  }
}

TEST(ListRefusal, RefusesAPresentCodeThatDoesNotConfirm) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"reply":{"code":300}})", nullptr},
      {R"({"reply":{"code":"300"}})", nullptr},
      {R"({"reply":{"code":3e2}})", nullptr},
      {R"({"reply":{}})", nullptr},
      {"{}", nullptr},
      {R"({"reply":{"code":110,"detail":"Invalid API Key"}})",
       "dnsListRecords failed with code 110: Invalid API Key"},
      {R"({"reply":{"code":"0x12C","detail":""}})", "dnsListRecords failed with code 0x12C"},
      {R"({"reply":{"code":300.0000000000000001}})",
       "dnsListRecords failed with code 300.0000000000000001"},
  };
  for (const auto& [body, refusal] : cases) {
    const std::optional<std::string> got =
        list_refusal("dnsListRecords", read_list_reply(body).reply);
    EXPECT_EQ(got.value_or("(accepted)"), refusal ? refusal : "(accepted)") << body;
  }
}

}  // namespace
}  // namespace dnspin
