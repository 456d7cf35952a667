// Logging set-up from the environment and the console line format.
#include "client_cli/cli/logging.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <string>

namespace telvo::main {
namespace {

using common::log::Level;

// Null stands for an unset variable in both arguments: the first carries the log filter, the
// second the switch that turns colour off.
TEST(CliLogging, SettingsFromTheEnvironment) {
  const LoggingSettings unset = logging_settings(nullptr, nullptr);
  EXPECT_TRUE(unset.color);
  EXPECT_EQ(unset.filter.level_for("telvo_cli"), Level::info);
  EXPECT_EQ(unset.filter.level_for("hyper"), Level::off);

  const LoggingSettings debug = logging_settings("telvo_cli=debug", nullptr);
  EXPECT_EQ(debug.filter.level_for("telvo_cli"), Level::debug);
  // A given filter replaces the default instead of adding to it: this target is at info under the
  // default, as the fallback case below shows, but off here.
  EXPECT_EQ(debug.filter.level_for("telvo_runtime::files"), Level::off);

  // A filter that does not parse falls back to the default.
  const LoggingSettings broken = logging_settings("telvo=loud", nullptr);
  EXPECT_EQ(broken.filter.level_for("telvo_runtime::files"), Level::info);

  // An empty second value counts as unset and keeps colour on, while "1" turns it off.
  EXPECT_TRUE(logging_settings(nullptr, "").color);
  EXPECT_FALSE(logging_settings(nullptr, "1").color);
}

// Sends one record through a real console sink into a temporary file and returns what was written.
// The flush has to come before the rewind, so that the whole line is in the file when reading
// starts from the beginning.
std::string logged_line(bool color) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  spdlog::logger logger("telvo_cli", make_console_sink(file, color));
  logger.info("Starting remote desktop Host on {}", "0.0.0.0:9000");
  logger.flush();
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
  std::fclose(file);
  return text;
}

TEST(CliLogging, ConsoleLineWithAndWithoutColour) {
  const std::string plain = logged_line(false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find("info telvo_cli: Starting remote desktop Host on 0.0.0.0:9000\n"),
            std::string::npos)
      << plain;
  // UTC time stamp first: 2026-12-21T10:00:00.123456Z
  ASSERT_GE(plain.size(), 28u);
  // Offsets follow the sample stamp above: four year digits put the first dash at 4, the date ends
  // at 9 with T at 10, and six fraction digits at 20 to 25 leave Z at 26. The size check keeps
  // these indexes in bounds.
  EXPECT_EQ(plain[4], '-');
  EXPECT_EQ(plain[10], 'T');
  EXPECT_EQ(plain[26], 'Z');

  const std::string colored = logged_line(true);
  EXPECT_NE(colored.find("\x1b["), std::string::npos) << colored;
  // The level is left out of the searched text, because colour sequences may stand between it and
  // the logger name.
  EXPECT_NE(colored.find("telvo_cli: Starting remote desktop Host on 0.0.0.0:9000"),
            std::string::npos);
}

}  // namespace
}  // namespace telvo::main
