// The launcher's tray icon as a StatusNotifier item, against a notification
// area of our own on a private session bus: the built launcher registers
// its item, the exported menu holds the three entries, Hide and Show work
// from it, the item comes back after the notification area restarts, Exit
// ends the launcher with exit code 0; a notification area that refuses the
// item after a restart loses the icon (the window shows and the close
// button then ends the launcher); a watcher without a host means no icon.
#include "service/status_notifier/status_notifier_double.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: the X headers define None and Bool.
#include "client_cli/launcher/tests/support/launcher_display.h"
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace telvo::launcher {
namespace {

using namespace std::chrono_literals;
using namespace display_test;
using ::testing::ElementsAre;

constexpr const char* kNoIcon = "Notification icon unavailable; keeping normal window close behavior";

// The launcher on the fixture's display with the double's session bus.
struct Launcher {
  Launcher(const testing::StatusNotifierDouble& tray, const testing::TempDir& dir) : dir(dir) {
    display = testing::use_xvfb_display();
    testing::ChildOptions options;
    options.stdout_path = (dir / "launcher.log").string();
    options.stderr_to_stdout = true;
    options.null_stdin = true;
    options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9",
                           "DBUS_SESSION_BUS_ADDRESS=" + tray.bus_address(), "NO_AT_BRIDGE=1"};
    process = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);
    x = XOpenDisplay(display.c_str());
    XSetErrorHandler(ignore_x_errors);
  }
  ~Launcher() {
    if (x) XCloseDisplay(x);
  }
  std::string log() const { return testing::read_file(dir / "launcher.log"); }
  Window find_window() { return wait_for_launcher_window(x, *process); }

  const testing::TempDir& dir;
  std::string display;
  std::unique_ptr<testing::ChildProcess> process;
  Display* x = nullptr;
};

std::vector<std::string> labels(const std::vector<testing::MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.separator ? "---" : e.label + (e.enabled ? "" : " (greyed)"));
  return out;
}

int id_of(const std::vector<testing::MenuEntry>& menu, const std::string& label) {
  for (const auto& e : menu)
    if (e.label == label) return e.id;
  return -1;
}

TEST(LauncherStatusNotifierX11, ItemMenuHideShowRestartAndExit) {
  testing::StatusNotifierDouble tray;
  ASSERT_FALSE(tray.bus_address().empty());
  testing::TempDir dir;
  Launcher launcher(tray, dir);
  ASSERT_NE(launcher.x, nullptr);
  Window window = launcher.find_window();
  ASSERT_NE(window, 0u) << launcher.log();
  ASSERT_TRUE(poll_until([&] { return tray.items().size() == 1; })) << launcher.log();
  const std::string item = tray.items()[0];
  EXPECT_EQ(tray.item_property(item, "Status"), "Active");
  EXPECT_EQ(tray.item_property(item, "Title"), "OVRA Telvo 0.2.5 \u2014 double-click to open");
  EXPECT_EQ(launcher.log().find(kNoIcon), std::string::npos);
  // The host finds the icon in the data folder, in a file only the user reads.
  EXPECT_EQ(tray.item_property(item, "IconName"), "telvo-launcher");
  EXPECT_EQ(tray.item_property(item, "IconThemePath"), (dir / "data" / "tray").string());
  const auto icon = dir / "data" / "tray" / "telvo-launcher.png";
  EXPECT_GT(std::filesystem::file_size(icon), 100u);
  EXPECT_EQ(std::filesystem::status(icon).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::optional<std::vector<testing::MenuEntry>> menu;
  ASSERT_TRUE(poll_until([&] { return (menu = tray.menu(item)) && menu->size() == 4; }));
  EXPECT_THAT(labels(*menu), ElementsAre("Show OVRA Telvo", "Hide to tray", "---", "Exit OVRA Telvo"));

  // Hide to tray, then Show from the menu.
  ASSERT_TRUE(tray.click(item, id_of(*menu, "Hide to tray")));
  EXPECT_TRUE(poll_until([&] { return !viewable(launcher.x, window); }));
  ASSERT_TRUE(tray.click(item, id_of(*menu, "Show OVRA Telvo")));
  EXPECT_TRUE(poll_until([&] { return viewable(launcher.x, window); }));
  // With an icon the close button only hides the window.
  send_close(launcher.x, window);
  EXPECT_TRUE(poll_until([&] { return !viewable(launcher.x, window); }));
  EXPECT_TRUE(launcher.process->running());

  // The notification area restarts: the item registers again by itself.
  ASSERT_TRUE(tray.restart());
  ASSERT_TRUE(poll_until([&] { return tray.items().size() == 1; })) << launcher.log();
  const std::string again = tray.items()[0];
  ASSERT_TRUE(poll_until([&] { return (menu = tray.menu(again)) && menu->size() == 4; }));
  EXPECT_FALSE(viewable(launcher.x, window)) << "the window stays in the tray";

  // The launcher may end before its answer to the click leaves, so the
  // answer is not awaited; a click that the launcher outlives by ten
  // seconds is sent again.
  const int exit_id = id_of(*menu, "Exit OVRA Telvo");
  ASSERT_NE(exit_id, -1);
  for (int attempt = 0; attempt < 3 && launcher.process->running(); ++attempt) {
    (void)tray.click(again, exit_id);
    poll_until([&] { return !launcher.process->running(); }, 10s);
  }
  EXPECT_EQ(launcher.process->wait(60s), 0) << launcher.log();
}

TEST(LauncherStatusNotifierX11, AnAreaThatRefusesTheItemAfterARestartLosesTheIcon) {
  testing::StatusNotifierDouble tray;
  ASSERT_FALSE(tray.bus_address().empty());
  testing::TempDir dir;
  Launcher launcher(tray, dir);
  ASSERT_NE(launcher.x, nullptr);
  Window window = launcher.find_window();
  ASSERT_NE(window, 0u) << launcher.log();
  ASSERT_TRUE(poll_until([&] { return tray.items().size() == 1; })) << launcher.log();
  send_close(launcher.x, window);
  ASSERT_TRUE(poll_until([&] { return !viewable(launcher.x, window); }));

  ASSERT_TRUE(tray.restart(/*refuse=*/true));
  EXPECT_TRUE(poll_until([&] { return viewable(launcher.x, window); })) << "the lost icon brings the window back\n"
                                                                          << launcher.log();
  EXPECT_TRUE(tray.items().empty());
  // Without an icon the close button ends the launcher.
  send_close(launcher.x, window);
  EXPECT_EQ(launcher.process->wait(60s), 0) << launcher.log();
}

TEST(LauncherStatusNotifierX11, AWatcherWithoutAHostGivesNoIcon) {
  testing::StatusNotifierDouble tray(/*host_registered=*/false);
  ASSERT_FALSE(tray.bus_address().empty());
  testing::TempDir dir;
  Launcher launcher(tray, dir);
  ASSERT_NE(launcher.x, nullptr);
  Window window = launcher.find_window();
  ASSERT_NE(window, 0u) << launcher.log();
  EXPECT_TRUE(poll_until([&] { return launcher.log().find(kNoIcon) != std::string::npos; })) << launcher.log();
  EXPECT_TRUE(tray.items().empty());
  send_close(launcher.x, window);
  EXPECT_EQ(launcher.process->wait(60s), 0) << launcher.log();
}

}  // namespace
}  // namespace telvo::launcher
