/*
 * Runs decide() over a table of record lists and checks both the action and the record it points
 * to. Each row goes into a fresh reply whose request address is kIP, so a record holding kIP has
 * the right address and one holding kOtherIP is out of date. Rows that name no settings look for
 * home.example.com.
 */
#include "app/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dnspin {
namespace {

constexpr const char* kIP = "203.0.113.7";
constexpr const char* kOtherIP = "198.51.100.1";

// The optional fields take {} for one that the reply lacks, which the rows tell apart from a
// present but unusable value such as the TTL "3600s".
RecordEntry entry(std::string host, std::string id, std::optional<std::string> type,
                  std::optional<std::string> value, std::optional<std::string> ttl) {
  return {std::move(host), std::move(id), std::move(type), std::move(value), std::move(ttl)};
}

// An A record of home.example.com with the id "1".
RecordEntry home(std::optional<std::string> value, std::optional<std::string> ttl) {
  return entry("home.example.com", "1", "A", std::move(value), std::move(ttl));
}

struct Case {
  const char* what;
  Action action;
  const char* record_id;  // of the record decided on; null for none
  std::vector<RecordEntry> entries;
  // Used by each row that stops after its entries. The dot that ends "home." must not be doubled
  // when the name is joined, or these rows would find no record.
  Settings settings{"example.com", "home.", ""};
};

// The rows fix which record counts: the type must be exactly "A" or absent, and the first match
// decides even if a later one is current. TTLs compare as numbers, so "3.6e3" equals 3600, while a
// missing or malformed one leads to an update.
TEST(Decide, UpdatesAddsOrLeavesTheHostsARecord) {
  // One case a row, which clang-format would spread over many lines.
  // clang-format off
  const Case cases[] = {
      {"an empty list", Action::kAdd, nullptr, {}},
      {"another host only", Action::kAdd, nullptr,
       {entry("www.example.com", "1", "A", kOtherIP, "3600")}},
      {"another address", Action::kUpdate, "1", {home(kOtherIP, "3600")}},
      {"the address and its TTL", Action::kAlreadyCurrent, "1", {home(kIP, "3600")}},
      {"the TTL in another number form", Action::kAlreadyCurrent, "1", {home(kIP, "3.6e3")}},
      {"another TTL", Action::kUpdate, "1", {home(kIP, "7207")}},
      {"no TTL", Action::kUpdate, "1", {home(kIP, {})}},
      {"a TTL that is no number", Action::kUpdate, "1", {home(kIP, "3600s")}},
      {"no value", Action::kUpdate, "1", {home({}, "3600")}},
      {"an entry without a type", Action::kAlreadyCurrent, "1",
       {entry("home.example.com", "1", {}, kIP, "3600")}},
      {"MX and TXT records of the host", Action::kAdd, nullptr,
       {entry("home.example.com", "1", "MX", kIP, "3600"),
        entry("home.example.com", "2", "TXT", "v=spf1", "3600")}},
      {"an AAAA record before the A record", Action::kUpdate, "2",
       {entry("home.example.com", "1", "AAAA", "2001:db8::1", "3600"),
        entry("home.example.com", "2", "A", kOtherIP, "3600")}},
      {"a type in lower case is another type", Action::kAdd, nullptr,
       {entry("home.example.com", "1", "a", kIP, "3600")}},
      {"the first of two A records", Action::kUpdate, "1",
       {home(kOtherIP, "3600"), entry("home.example.com", "2", "A", kIP, "3600")}},
      {"the name in another case, with a final dot", Action::kUpdate, "1",
       {entry("Home.Example.COM.", "1", "A", kOtherIP, "3600")}},
      {"the domain in another case", Action::kAlreadyCurrent, "1",
       {home(kIP, "3600")},
       {"Example.com", "home", ""}},
      {"the prefix without its trailing dots", Action::kUpdate, "1",
       {entry("*.home.example.com", "1", "A", kOtherIP, "3600")},
       {"example.com", "*.home..", ""}},
      {"an empty prefix names the domain", Action::kUpdate, "2",
       {home(kIP, "3600"), entry("example.com", "2", "A", kOtherIP, "3600")},
       {"example.com", "", ""}},
      {"a longer name that ends in the host's", Action::kAdd, nullptr,
       {entry("x.home.example.com", "1", "A", kIP, "3600")}},
  };
  // clang-format on
  for (const Case& c : cases) {
    ListReply reply;
    reply.Request.IP = kIP;
    // Copies the row's entries, so a pointer into the reply can be told from one into the table.
    // The reply must outlive the decision, whose record points into it.
    reply.Reply.ResourceRecord = c.entries;
    const Decision d = decide(reply, c.settings);
    EXPECT_EQ(d.action, c.action) << c.what;
    // A row without a record ends here, as the checks below read through the pointer.
    if (c.record_id == nullptr) {
      EXPECT_EQ(d.record, nullptr) << c.what;
      continue;
    }
    // Stops the whole test on null, since the next line dereferences the pointer; the EXPECT
    // checks let the later rows run.
    ASSERT_NE(d.record, nullptr) << c.what;
    EXPECT_EQ(d.record->RecordID, c.record_id) << c.what;
    // The entry of the reply itself, not a copy.
    const RecordEntry* const first = reply.Reply.ResourceRecord.data();
    // A matching id would not show this, as a copy has the same id. The end is exclusive: one past
    // the last entry fails.
    EXPECT_TRUE(d.record >= first && d.record < first + reply.Reply.ResourceRecord.size())
        << c.what;
  }
}

}  // namespace
}  // namespace dnspin
