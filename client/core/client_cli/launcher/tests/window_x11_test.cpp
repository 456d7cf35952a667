// The launcher window of the built program on the fixture's display: it
// shows the rendered page (not a blank view), keeps its web data in the
// data folder, and without a notification area the close button ends the
// launcher with exit code 0. With a notification area (trayer) the icon
// docks, the close button hides the window, a double-click on the icon
// brings it back and the menu's Exit ends the launcher with exit code 0.
#include "connections/identity/credential_key.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

// After gtest: the X headers define None and Bool.
#include "client_cli/launcher/tests/support/launcher_display.h"
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace telvo::launcher {
namespace {

using namespace std::chrono_literals;
using namespace display_test;

TEST(LauncherWindowX11, ShowsThePageAndTheCloseButtonEndsItWithoutATray) {
  const std::string display = testing::use_xvfb_display();
  ASSERT_FALSE(display.empty());
  testing::TempDir dir;
  testing::ChildOptions options;
  options.stdout_path = (dir / "launcher.log").string();
  options.stderr_to_stdout = true;
  options.null_stdin = true;
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9", "DBUS_SESSION_BUS_ADDRESS="};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);

  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XSetErrorHandler(ignore_x_errors);
  Window window = wait_for_launcher_window(x, launcher);
  ASSERT_NE(window, 0u) << testing::read_file(dir / "launcher.log");
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(x, window, &attrs));
  EXPECT_GE(attrs.width, 860);
  EXPECT_GE(attrs.height, 620);

  Shot shot;
  EXPECT_TRUE(poll_until([&] {
    shot = look(x, window);
    return shot.blue_bar && shot.light_body && shot.colours > 30;
  })) << "colours " << shot.colours << " bar " << shot.blue_bar << " body " << shot.light_body;

  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "webview"));
  EXPECT_NE(testing::read_file(dir / "launcher.log").find("Notification icon unavailable; keeping normal window close behavior"),
            std::string::npos);

  send_close(x, window);
  EXPECT_EQ(launcher.wait(60s), 0) << testing::read_file(dir / "launcher.log");
  XCloseDisplay(x);
  // Everything the web view stored is this user's alone.
  int entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "data" / "webview")) {
    if (e.is_symlink()) continue;
    ++entries;
    const auto perms = e.status().permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << e.path();
  }
  EXPECT_GT(entries, 2);
  // And nothing else went into the user's folders (HOME, with the XDG
  // folders inside it, is the test's own and starts with empty folders) but
  // the user's credential key, which is the user's and not one data folder's.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  auto key_file = connections::credential_key_file();
  ASSERT_TRUE(key_file);
  std::string written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (e.is_directory() && !e.is_symlink()) continue;
    if (e.path().parent_path() == key_file->parent_path() && e.path().stem() == key_file->stem()) continue;
    written += e.path().string() + "\n";
  }
  EXPECT_EQ(written, "");
}

TEST(LauncherTrayX11, CloseHidesToTheTrayDoubleClickShowsAndExitEndsTheLauncher) {
  const std::string display = testing::use_xvfb_display();
  ASSERT_FALSE(display.empty());
  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XSetErrorHandler(ignore_x_errors);
  testing::TempDir dir;
  testing::ChildOptions tray_options;
  tray_options.environment = {"DISPLAY=" + display};
  testing::ChildProcess tray({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                              "--width", "120", "--heighttype", "pixel", "--height", "32"},
                             tray_options);
  Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x))).c_str(), False);
  ASSERT_TRUE(poll_until([&] { return XGetSelectionOwner(x, selection) != None; })) << "trayer claims the tray";

  testing::ChildOptions options;
  options.stdout_path = (dir / "launcher.log").string();
  options.stderr_to_stdout = true;
  options.null_stdin = true;
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9", "DBUS_SESSION_BUS_ADDRESS="};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);
  Window window = 0;
  Window icon = 0;
  ASSERT_TRUE(poll_until([&] {
    window = find_named(x, DefaultRootWindow(x), kLauncherTitle);
    icon = find_class(x, DefaultRootWindow(x), "telvo-launcher");
    return (window && icon) || !launcher.running();
  })) << testing::read_file(dir / "launcher.log");
  ASSERT_NE(window, 0u);
  ASSERT_NE(icon, 0u);

  send_close(x, window);
  EXPECT_TRUE(poll_until([&] { return !viewable(x, window); }));
  EXPECT_TRUE(launcher.running());
  EXPECT_EQ(testing::read_file(dir / "launcher.log").find("Notification icon unavailable"), std::string::npos);

  ASSERT_EQ(xdotool(display, "mousemove --window " + std::to_string(icon) + " 8 8 click --repeat 2 --delay 60 1"), 0);
  EXPECT_TRUE(poll_until([&] { return viewable(x, window); })) << "the double-click shows the window again";

  // The menu: Show, Hide to tray, a separator, Exit; Up from the top lands on Exit.
  // Keys that arrive before the open menu has taken the keyboard are lost,
  // so the menu is opened again while the launcher is still there.
  for (int attempt = 0; attempt < 5 && launcher.running(); ++attempt) {
    ASSERT_EQ(xdotool(display, "mousemove --window " + std::to_string(icon) + " 8 8 click 3"), 0);
    EXPECT_TRUE(poll_until([&] { return find_class(x, DefaultRootWindow(x), "telvo_cli") != 0 &&
                                         std::system(("DISPLAY=" + display + " xdotool search --onlyvisible --class telvo_cli >/dev/null").c_str()) == 0; }));
    ASSERT_EQ(xdotool(display, "key Up Return"), 0);
    poll_until([&] { return !launcher.running(); }, 10s);
  }
  EXPECT_EQ(launcher.wait(60s), 0) << testing::read_file(dir / "launcher.log");
  XCloseDisplay(x);
}

}  // namespace
}  // namespace telvo::launcher
