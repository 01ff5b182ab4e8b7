#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace dnspin {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  // A new file each time: a case may have left the last one unwritable,
  // which only root could open again.
  std::string write(const std::string& content, mode_t mode = 0600) {
    std::remove(path_.c_str());
    std::ofstream(path_, std::ios::binary) << content;
    chmod(path_.c_str(), mode);
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("dnspin_settings_test_" + std::to_string(getpid()) + ".conf"))
                          .string();
};

TEST_F(SettingsFileTest, MissingFileGivesEmptyDefaults) {
  const SettingsFileReading r = read_settings_file(path_ + ".absent");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.defaults.domain, "");
  EXPECT_EQ(r.defaults.apikey, "");
  EXPECT_EQ(r.defaults.subdomain, "*.home.");
}

TEST_F(SettingsFileTest, ReadsNamesValuesCommentsAndBlankLines) {
  // The value starts after the first '=', so the key keeps its own one: a=b c. Of the two domain
  // lines the later wins.
  const SettingsFileReading r = read_settings_file(write(
      "# dnspin\n\n  domain =  example.com  \r\napikey=a=b c\n\t# note\ndomain = last.test\n"));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.defaults.domain, "last.test");
  EXPECT_EQ(r.defaults.apikey, "a=b c");
}

TEST_F(SettingsFileTest, EmptyValuesAreAllowed) {
  // Mode 0644 is accepted here because the apikey line holds no key.
  const SettingsFileReading r = read_settings_file(write("domain =\napikey =   \n", 0644));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.defaults.domain, "");
  EXPECT_EQ(r.defaults.apikey, "");
}

TEST_F(SettingsFileTest, ErrorsNameTheFileAndLine) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"domain example.com\n", ":1: expected a line of the form \"name = value\""},
      {"\n# c\n= x\n", ":3: expected a line of the form \"name = value\""},
      {"domain = a\nprefix = home.\n", ":2: unknown setting name (known settings: domain, apikey)"},
      {"Domain = a\n", ":1: unknown setting name (known settings: domain, apikey)"},
  };
  for (const Case& c : cases) {
    const SettingsFileReading r = read_settings_file(write(c.content));
    ASSERT_TRUE(r.error) << c.content;
    EXPECT_EQ(*r.error, "dnspin: " + path_ + c.want);
    // In the case with two settings, "domain = a" stands before the faulty line, yet it must not
    // reach the defaults.
    EXPECT_EQ(r.defaults.domain, "");
  }
}

TEST_F(SettingsFileTest, RefusesAKeyThatOthersMayRead) {
  // Each mode adds one bit to 0600: read or write, for the group or for others.
  for (mode_t mode : {0640, 0604, 0620, 0602}) {
    const SettingsFileReading r = read_settings_file(write("apikey = 0123456789abcdef\n", mode));
    ASSERT_TRUE(r.error) << std::oct << mode;
    EXPECT_NE(r.error->find("chmod 600 " + path_), std::string::npos) << *r.error;
    EXPECT_EQ(r.error->find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(r.defaults.apikey, "");
  }
  EXPECT_FALSE(read_settings_file(write("apikey = k\n", 0600)).error);
  EXPECT_FALSE(read_settings_file(write("apikey = k\n", 0400)).error);
  EXPECT_FALSE(read_settings_file(write("domain = d\n", 0644)).error);
}

TEST_F(SettingsFileTest, RefusesAFileOthersMayWriteWhateverItHolds) {
  for (const std::string content : {"domain = d\n", "", "apikey =\n"}) {
    for (mode_t mode : {0620, 0602, 0666, 0622}) {
      const SettingsFileReading r = read_settings_file(write(content, mode));
      ASSERT_TRUE(r.error) << std::oct << mode << " " << content;
      EXPECT_EQ(*r.error, "dnspin: settings file " + path_ +
                              " may be written by group or others; run: chmod go-w " + path_);
      EXPECT_EQ(r.defaults.domain, "");
    }
  }
  for (mode_t mode : {0644, 0640, 0604, 0444, 0700}) {
    EXPECT_FALSE(read_settings_file(write("domain = d\n", mode)).error) << std::oct << mode;
  }
}

TEST_F(SettingsFileTest, ADirectoryFifoOrDeviceIsNoSettingsFile) {
  // A FIFO without a writer would block a plain open() for reading.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  // /dev/zero would never come to an end if it were read.
  for (const std::string& path :
       {std::filesystem::temp_directory_path().string(), path_, std::string("/dev/zero")}) {
    const SettingsFileReading r = read_settings_file(path);
    ASSERT_TRUE(r.error) << path;
    EXPECT_EQ(*r.error, "dnspin: settings file " + path + " is not a regular file");
  }
}

}  // namespace
}  // namespace dnspin
