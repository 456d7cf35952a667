#include "client_cli/host/client_log.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace telvo::lib {
namespace {

using telvo::testing::ScopedEnv;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ClientLog, LineFormat) {
  EXPECT_EQ(client_log_line(1766300000, "Disconnected Remote Desktop session moved to the console"),
            "1766300000 host: Disconnected Remote Desktop session moved to the console\n");
  EXPECT_EQ(client_log_line(-5, "x"), "0 host: x\n");
}

TEST(ClientLog, FirstCallCreatesTheLogsFolderAndAppends) {
  testing::TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string());
  const auto file = tmp / "Telvo" / "logs" / "client.log";
  const auto before = unix_now();
  append_client_log("Disconnected Remote Desktop session moved to the console");
  append_client_log("second");
  const auto after = unix_now();
  const std::string text = testing::read_file(file);
  const auto space = text.find(' ');
  ASSERT_NE(space, std::string::npos) << text;
  const auto seconds = std::stoll(text.substr(0, space));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(text.substr(space, text.find('\n') + 1 - space),
            " host: Disconnected Remote Desktop session moved to the console\n");
  EXPECT_EQ(text.substr(text.find('\n') + 1), client_log_line(std::stoll(text.substr(text.find('\n') + 1)), "second"));
}

TEST(ClientLog, NoDataFolderMeansNoLineAndNoError) {
  testing::TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  append_client_log("lost");  // must simply return
  // A data folder that cannot hold a "logs" folder is swallowed as well.
  testing::write_file(tmp / "file", "x");
  append_client_log_in(tmp / "file", "lost");
  EXPECT_EQ(testing::read_file(tmp / "file"), "x");
}

}  // namespace
}  // namespace telvo::lib
