#include "app/options.h"

#include <gtest/gtest.h>

namespace dnspin {
namespace {

// These values differ from the ones the rows pass, so a field that was left alone can be told from
// one that was set.
const Settings kDefaults{"conf.example", "*.home.", "confkey"};

struct SettingsCase {
  std::vector<std::string> args;
  Settings want;
};

TEST(ReadOptions, FillsSettingsByTheGrammar) {
  const SettingsCase cases[] = {
      {{}, kDefaults},
      {{"-domain", "a.test"}, {"a.test", "*.home.", "confkey"}},
      {{"--domain=a.test", "-prefix=", "-apikey", ""}, {"a.test", "", ""}},
      {{"-domain=a=b=c"}, {"a=b=c", "*.home.", "confkey"}},
      {{"-domain", "-prefix"}, {"-prefix", "*.home.", "confkey"}},
      {{"-domain", "--"}, {"--", "*.home.", "confkey"}},
      {{"-prefix", "-h"}, {"conf.example", "-h", "confkey"}},
      {{"-domain=a", "-domain=b"}, {"b", "*.home.", "confkey"}},
      {{"x", "-domain=a"}, kDefaults},
      {{"-", "-domain=a"}, kDefaults},
      {{"", "-domain=a"}, kDefaults},
      {{"--", "-domain=a", "-h"}, kDefaults},
      {{"-domain=a", "stop", "-bogus"}, {"a", "*.home.", "confkey"}},
      {{"-prefix", "home", "--", "-x"}, {"conf.example", "home", "confkey"}},
  };
  for (const SettingsCase& c : cases) {
    const OptionReading r = read_options(c.args, kDefaults);
    ASSERT_TRUE(std::holds_alternative<Settings>(r.outcome)) << ::testing::PrintToString(c.args);
    const Settings& s = std::get<Settings>(r.outcome);
    EXPECT_EQ(s.domain, c.want.domain) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.subdomain, c.want.subdomain) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.apikey, c.want.apikey) << ::testing::PrintToString(c.args);
  }
}

TEST(ReadOptions, HelpNamesAskForHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-h=x"}, {"--help="}, {"-domain=a", "-help"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(read_options(args, kDefaults).outcome))
        << ::testing::PrintToString(args);
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(ReadOptions, ReportsTheFirstErrorOnly) {
  const ErrorCase cases[] = {
      {{"---domain=a"}, "bad flag syntax: ---domain=a"},
      {{"-=x"}, "bad flag syntax: -=[REDACTED]"},
      {{"--=x"}, "bad flag syntax: --=[REDACTED]"},
      {{"--="}, "bad flag syntax: --="},
      {{"---apikey=k3y"}, "bad flag syntax: ---apikey=[REDACTED]"},
      {{"----ApiKey=k=3y"}, "bad flag syntax: ----ApiKey=[REDACTED]"},
      {{"---api-key-=k3y"}, "bad flag syntax: ---api-key-=[REDACTED]"},
      {{"---apikey", "k3y"}, "bad flag syntax: ---apikey"},
      {{"---apikeys=x"}, "bad flag syntax: ---apikeys=x"},
      {{"---prefix=apikey"}, "bad flag syntax: ---prefix=apikey"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-Help"}, "flag provided but not defined: -Help"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Domain", "x"}, "flag provided but not defined: -Domain"},
      {{"-domain"}, "flag needs an argument: -domain"},
      {{"-prefix=a", "--apikey"}, "flag needs an argument: -apikey"},
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-x", "---"}, "flag provided but not defined: -x"},
  };
  for (const ErrorCase& c : cases) {
    const OptionReading r = read_options(c.args, kDefaults);
    ASSERT_TRUE(std::holds_alternative<OptionError>(r.outcome)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<OptionError>(r.outcome).message, c.message);
  }
}

TEST(ReadOptions, FindsTheKeyValuesReadBeforeAnError) {
  const OptionReading r =
      read_options({"-apikey", "k1", "--apikey=k2", "-bogus", "-apikey=k3"}, kDefaults);
  ASSERT_TRUE(std::holds_alternative<OptionError>(r.outcome));
  ASSERT_EQ(r.key_values.size(), 2u);
  EXPECT_EQ(r.key_values[0].arg, 1u);
  EXPECT_EQ(r.key_values[0].offset, 0u);
  EXPECT_EQ(r.key_values[1].arg, 2u);
  EXPECT_EQ(r.key_values[1].offset, 9u);
}

// `args` as parse_options leaves them in place.
std::vector<std::string> after_parse(std::vector<std::string> args) {
  std::vector<char*> arguments;
  for (std::string& arg : args) arguments.push_back(arg.data());
  parse_options(arguments, kDefaults);
  return args;
}

TEST(ParseOptions, OverwritesEveryKeyValueInTheArguments) {
  const std::vector<std::string> kept[] = {
      {"-apikey="},
      {"-prefix", "-apikey", "-domain=k1"},
      {"-domain=a", "--", "-apikey=k1"},
      {"x", "-apikey", "k1"},
      {"-domain", "-apikey=k1"},
  };
  for (const std::vector<std::string>& args : kept) {
    EXPECT_EQ(after_parse(args), args) << ::testing::PrintToString(args);
  }
  const std::pair<std::vector<std::string>, std::vector<std::string>> wiped[] = {
      {{"-apikey", "k1"}, {"-apikey", "**"}},
      {{"--apikey", "k \"1\\"}, {"--apikey", "*****"}},
      {{"-apikey=a=b"}, {"-apikey=***"}},
      {{"--apikey=k1", "-domain", "d", "-apikey", "key2", "-prefix=p"},
       {"--apikey=**", "-domain", "d", "-apikey", "****", "-prefix=p"}},
  };
  for (const auto& [args, want] : wiped) {
    EXPECT_EQ(after_parse(args), want) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace dnspin
