#include "client_cli/reporting/settings.h"

#include "client_cli/reporting/tests/support/env_guard.h"
#include "client_cli/reporting/tests/support/history_fixture.h"
#include "connections/store/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace telvo::reporting {
namespace {

using testing::EnvGuard;

TEST(ReportingSettings, MissingKeysGiveDefaultsAndStoredTextsReadBack) {
  telvo::testing::TempDir dir;
  auto store = sqlite::LocalStore::create(dir.path());
  EXPECT_EQ(read_settings(store).value(), (ReportingSettings{"", true, std::nullopt}));

  struct Case {
    std::string notes;
    bool include_notes;
  } cases[] = {{"false", false}, {"true", true}, {"False", true}, {"", true}, {"false ", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sqlite::put_settings(store, {{"reporting.include_notes", c.notes}}));
    EXPECT_EQ(load_settings(store).include_notes, c.include_notes) << c.notes;
  }

  ASSERT_TRUE(store_settings(store, "coord@example.com", false));
  ASSERT_TRUE(store_confirmed_at(store, library::Timestamp{-86400, 0}));
  EXPECT_EQ(read_settings(store).value(), (ReportingSettings{"coord@example.com", false, -86400}));
  EXPECT_EQ(sqlite::get_setting(store, "reporting.confirmed_at").value(), std::optional<std::string>("-86400"));
  ASSERT_TRUE(store_confirmed_at(store, std::nullopt));
  EXPECT_EQ(sqlite::get_setting(store, "reporting.confirmed_at").value(), std::optional<std::string>(""));
  EXPECT_FALSE(read_settings(store)->confirmed_at.has_value());
}

TEST(ReportingSettings, ConfirmedAtIsADecimalIntegerAfterTrimming) {
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1700000000", 1700000000}, {"  12\t", 12}, {"-5", -5}, {"+7", 7}, {"", std::nullopt},
      {" ", std::nullopt}, {"1.5", std::nullopt}, {"abc", std::nullopt}, {"1e3", std::nullopt},
      {"12 34", std::nullopt}, {"+-3", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_confirmed_at(text), value) << "'" << text << "'";
}

TEST(ReportingSettings, AReadErrorIsAnErrorNotDefaults) {
  telvo::testing::TempDir dir;
  auto store = sqlite::LocalStore::create(dir.path());
  ASSERT_TRUE(store_settings(store, "coord@example.com", false));
  testing::break_setting(store, "reporting.email");
  EXPECT_FALSE(read_settings(store).has_value());
  EXPECT_EQ(load_settings(store), ReportingSettings{});
}

// The system's host name as uname reports it, the name a device without
// COMPUTERNAME must carry.
std::string node_name() {
  utsname u{};
  EXPECT_EQ(::uname(&u), 0);
  return u.nodename;
}

TEST(DeviceName, ComesFromComputernameThenTheSystemHostNameCutTo120Characters) {
  const std::string long_name(200, 'n');
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "\xc3\xa9";  // é, two bytes each
  const std::string host = node_name();
  ASSERT_FALSE(host.empty());
  struct Case {
    std::optional<std::string> computername;
    std::optional<std::string> hostname_variable;  // a shell variable, never the name
    std::string expected;
  } cases[] = {
      {"OFFICE-PC", "box", "OFFICE-PC"},
      {std::nullopt, "box", host},
      {std::nullopt, std::nullopt, host},
      {"", "box", ""},
      {long_name, std::nullopt, std::string(120, 'n')},
      {accented, std::nullopt, accented.substr(0, 240)},
      {"bad\xff", "box", host},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("COMPUTERNAME", c.computername);
    env.set("HOSTNAME", c.hostname_variable);
    EXPECT_EQ(device_name(), c.expected) << c.computername.value_or("(unset)");
  }
}

}  // namespace
}  // namespace telvo::reporting
