#include "registrar/urls.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

constexpr char kBase[] = "https://www.namesilo.com/api/";

TEST(RecordHost, DropsEveryTrailingDotOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.home.", "*.home"}, {"home", "home"}, {"a.b...", "a.b"},
      {"...", ""},           {"", ""},         {".x.", ".x"},
  };
  for (const auto& [prefix, want] : cases) EXPECT_EQ(record_host(prefix), want) << prefix;
}

TEST(RecordName, IsTheNameTheAddCreates) {
  struct Case {
    std::string subdomain, domain, want;
  };
  const Case cases[] = {
      {"*.home.", "example.com", "*.home.example.com"},
      {"home", "example.com", "home.example.com"},
      {"home...", "Example.com", "home.Example.com"},
      {"", "example.com", "example.com"},
      {"..", "example.com", "example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_name({c.domain, c.subdomain, ""}), c.want) << c.subdomain;
  }
}

TEST(SameHostName, FoldsAsciiCaseAndOneFinalDot) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"home.example.com", "home.example.com", true},
      {"Home.EXAMPLE.com", "home.example.com", true},
      {"home.example.com.", "home.example.com", true},
      {"home.example.com", "HOME.example.com.", true},
      {"home.example.com..", "home.example.com", false},
      {"homeexample.com", "home.example.com", false},
      {"home.example.co", "home.example.com", false},
      {"h\xc3\xb6me.example.com", "H\xc3\x96ME.example.com", false},  // ASCII letters only
      {"", ".", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_host_name(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(NamesRecord, TakesTheFullNameOrTheNameRelativeToTheDomain) {
  struct Case {
    std::string subdomain, domain, listed;
    bool names;
  };
  const Case cases[] = {
      {"home.", "example.com", "home.example.com", true},
      {"home.", "example.com", "home", true},
      {"home.", "example.com", "HOME.", true},
      {"HOME.", "example.com", "home", true},
      {"home", "example.com", "home", true},
      {"a.b.", "example.com", "a.b", true},
      {"*.home.", "example.com", "*.home", true},
      {"*.home.", "example.com", "home", false},
      {"home.", "example.com", "@", false},
      {"home.", "example.com", "", false},
      {"home.", "example.com", "www", false},
      {"home.", "example.test", "home.example", false},
      {"home.", "example.com", "home.example.com.example.com", false},
      {"", "example.com", "@", true},
      {"", "example.com", "", true},
      {"", "example.com", "example.com.", true},
      {"...", "example.com", "@", true},
      {"", "example.com", "www", false},
      {"", "example.com", "@.example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_record(c.listed, {c.domain, c.subdomain, ""}), c.names)
        << c.subdomain << " " << c.domain << " " << c.listed;
  }
}

TEST(Urls, InsertValuesByteForByte) {
  const Settings s{"ex&am=ple.com", "*.home.", "k%y z"};
  EXPECT_EQ(list_records_url(s), std::string(kBase) +
                                     "dnsListRecords?version=1&type=json&key=k%y z"
                                     "&domain=ex&am=ple.com");
  EXPECT_EQ(update_record_url(s, "r 1", "203.0.113.7"),
            std::string(kBase) +
                "dnsUpdateRecord?version=1&type=json&key=k%y z&domain=ex&am=ple.com"
                "&rrid=r 1&rrhost=*.home&rrvalue=203.0.113.7&rrttl=3600");
  EXPECT_EQ(add_record_url(s, "2001:db8::1"),
            std::string(kBase) +
                "dnsAddRecord?version=1&type=json&key=k%y z&domain=ex&am=ple.com"
                "&rrtype=A&rrhost=*.home&rrvalue=2001:db8::1&rrttl=3600");
}

TEST(Urls, EmptyPrefixAndAddressLeaveEmptyValues) {
  const Settings s{"example.com", "", "k"};
  EXPECT_EQ(update_record_url(s, "", ""),
            std::string(kBase) +
                "dnsUpdateRecord?version=1&type=json&key=k&domain=example.com"
                "&rrid=&rrhost=&rrvalue=&rrttl=3600");
  EXPECT_EQ(add_record_url(s, ""), std::string(kBase) +
                                       "dnsAddRecord?version=1&type=json&key=k&domain=example.com"
                                       "&rrtype=A&rrhost=&rrvalue=&rrttl=3600");
}

}  // namespace
}  // namespace dnspin
