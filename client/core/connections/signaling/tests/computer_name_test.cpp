#include "connections/signaling/computer_name.h"
#include "connections/signaling/devices.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace telvo::signaling {
namespace {

using telvo::testing::ScopedEnv;

TEST(ComputerName, TheVariableWinsThenTheHostNameThenNothing) {
  std::string accented;
  for (int i = 0; i < 10; ++i) accented += "\xc3\xa9";  // é, two bytes each
  struct Case {
    const char* variable;
    std::optional<std::string_view> host;
    std::size_t limit;
    std::optional<std::string> expected;
  } cases[] = {
      {"DESK-1", "vm", 128, "DESK-1"},
      {"", "vm", 128, ""},  // set but empty still counts
      {nullptr, "vm", 128, "vm"},
      {"bad\xff", "vm", 128, "vm"},
      {nullptr, "", 128, std::nullopt},
      {nullptr, "bad\xfe", 128, std::nullopt},
      {nullptr, std::nullopt, 128, std::nullopt},
      {"ABCDEFGH", std::nullopt, 3, "ABC"},
      {accented.c_str(), std::nullopt, 4, accented.substr(0, 8)},
      {nullptr, "workstation", 4, "work"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computer_name(c.variable, c.host, c.limit), c.expected)
        << (c.variable ? c.variable : "(unset)") << " / " << c.host.value_or("(none)");
  }
}

// Without COMPUTERNAME (and with the shell's HOSTNAME, which is not
// exported in a real session, unset as well) the device registers under the
// system's host name, not under the fallback.
TEST(ComputerName, RegistrationUsesTheSystemHostNameWhenNoVariableIsSet) {
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const std::string host = u.nodename;
  ASSERT_FALSE(host.empty());
  ScopedEnv no_name("COMPUTERNAME", std::nullopt);
  ScopedEnv no_host("HOSTNAME", std::nullopt);
  EXPECT_EQ(computer_name(128), host);
  EXPECT_EQ(registration_name(), host);
  {
    ScopedEnv named("COMPUTERNAME", "FRONT-DESK");
    EXPECT_EQ(registration_name(), "FRONT-DESK");
  }
  ScopedEnv shell_only("HOSTNAME", "shell-variable");
  EXPECT_EQ(registration_name(), host);
}

}  // namespace
}  // namespace telvo::signaling
