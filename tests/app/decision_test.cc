#include "app/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dnspin {
namespace {

constexpr const char* kIP = "203.0.113.7";

RecordEntry entry(std::string host, std::string id, std::optional<std::string> type,
                  std::optional<std::string> value, std::optional<std::string> ttl) {
  return {std::move(host), std::move(id), std::move(type), std::move(value), std::move(ttl)};
}

struct Case {
  const char* what;
  std::vector<RecordEntry> entries;
  Settings settings;
  Action action;
  const char* record_id;  // of the record decided on; null for none
};

TEST(Decide, UpdatesAddsOrLeavesTheHostsARecord) {
  const Settings home{"example.com", "home.", ""};
  const Case cases[] = {
      {"an empty list", {}, home, Action::kAdd, nullptr},
      {"another host only", {entry("www.example.com", "1", "A", "198.51.100.1", "3600")}, home,
       Action::kAdd, nullptr},
      {"another address", {entry("home.example.com", "1", "A", "198.51.100.1", "3600")}, home,
       Action::kUpdate, "1"},
      {"the address and its TTL", {entry("home.example.com", "1", "A", kIP, "3600")}, home,
       Action::kAlreadyCurrent, "1"},
      {"the TTL in another number form", {entry("home.example.com", "1", "A", kIP, "3.6e3")},
       home, Action::kAlreadyCurrent, "1"},
      {"another TTL", {entry("home.example.com", "1", "A", kIP, "7207")}, home, Action::kUpdate,
       "1"},
      {"no TTL", {entry("home.example.com", "1", "A", kIP, {})}, home, Action::kUpdate, "1"},
      {"a TTL that is no number", {entry("home.example.com", "1", "A", kIP, "3600s")}, home,
       Action::kUpdate, "1"},
      {"no value", {entry("home.example.com", "1", "A", {}, "3600")}, home, Action::kUpdate, "1"},
      {"an entry without a type", {entry("home.example.com", "1", {}, kIP, "3600")}, home,
       Action::kAlreadyCurrent, "1"},
      {"MX and TXT records of the host",
       {entry("home.example.com", "1", "MX", kIP, "3600"),
        entry("home.example.com", "2", "TXT", "v=spf1", "3600")},
       home, Action::kAdd, nullptr},
      {"an AAAA record before the A record",
       {entry("home.example.com", "1", "AAAA", "2001:db8::1", "3600"),
        entry("home.example.com", "2", "A", "198.51.100.1", "3600")},
       home, Action::kUpdate, "2"},
      {"a type in lower case is another type", {entry("home.example.com", "1", "a", kIP, "3600")},
       home, Action::kAdd, nullptr},
      {"the first of two A records",
       {entry("home.example.com", "1", "A", "198.51.100.1", "3600"),
        entry("home.example.com", "2", "A", kIP, "3600")},
       home, Action::kUpdate, "1"},
      {"the name in another case, with a final dot",
       {entry("Home.Example.COM.", "1", "A", "198.51.100.1", "3600")}, home, Action::kUpdate, "1"},
      {"the domain in another case", {entry("home.example.com", "1", "A", kIP, "3600")},
       {"Example.com", "home", ""}, Action::kAlreadyCurrent, "1"},
      {"the prefix as is, without its trailing dots",
       {entry("*.home.example.com", "1", "A", "198.51.100.1", "3600")},
       {"example.com", "*.home..", ""}, Action::kUpdate, "1"},
      {"an empty prefix names the domain",
       {entry("home.example.com", "1", "A", kIP, "3600"),
        entry("example.com", "2", "A", "198.51.100.1", "3600")},
       {"example.com", "", ""}, Action::kUpdate, "2"},
      {"the host under the domain is not the domain's",
       {entry("home.example.com.example.com", "1", "A", kIP, "3600")}, home, Action::kAdd, nullptr},
  };
  for (const Case& c : cases) {
    ListReply reply;
    reply.Request.IP = kIP;
    reply.Reply.ResourceRecord = c.entries;
    const Decision d = decide(reply, c.settings);
    EXPECT_EQ(d.action, c.action) << c.what;
    if (c.record_id == nullptr) {
      EXPECT_EQ(d.record, nullptr) << c.what;
    } else {
      ASSERT_NE(d.record, nullptr) << c.what;
      EXPECT_EQ(d.record->RecordID, c.record_id) << c.what;
      // The entry of the reply itself, not a copy.
      EXPECT_GE(d.record, reply.Reply.ResourceRecord.data()) << c.what;
      EXPECT_LT(d.record, reply.Reply.ResourceRecord.data() + reply.Reply.ResourceRecord.size())
          << c.what;
    }
  }
}

}  // namespace
}  // namespace dnspin
