// The launcher started where no window can open: it reports the failure,
// logs it under "launcher startup" and ends cleanly, every time, although
// its controller thread is already at work (opening the service client and
// the library) when the window fails.
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace telvo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LauncherStartup, WithoutADisplayEveryRunEndsWithTheStartupLineAndNoCrash) {
  testing::TempDir dir;
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // A service address that refuses at once: the controller's first calls fail fast.
  ScopedEnv url("TELVO_SIGNALING_URL", "http://127.0.0.1:1");
  const fs::path data = dir.path() / "data";
  const fs::path log = data / "logs" / "client.log";
  constexpr int kRuns = 40;
  for (int run = 1; run <= kRuns; ++run) {
    testing::ChildOptions options;
    options.stdout_path = (dir.path() / "out.txt").string();
    options.stderr_to_stdout = true;
    options.null_stdin = true;
    testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", data.string(), "launcher"}, options);
    const int code = launcher.wait(std::chrono::seconds(60));
    const std::string out = testing::read_file(dir.path() / "out.txt");
    ASSERT_EQ(code, 0) << "run " << run << " (128 + signal when it crashed):\n" << out;
    EXPECT_NE(out.find("Cannot open OVRA Telvo: Cannot create the OVRA Telvo window"), std::string::npos) << out;
    const std::string lines = testing::read_file(log);
    ASSERT_EQ(count_of(lines, " launcher startup: Cannot create the OVRA Telvo window"), run) << lines;
  }
}

}  // namespace
}  // namespace telvo
