// A link dragged onto the launcher window (from a drag source of the test's
// own, moved by xdotool as a user's mouse would) is refused: the window
// keeps showing the launcher page, and the dropped page's script, which
// would ask for every Controller to be accepted, never runs.
#include "connections/store/local_store.h"
#include "connections/store/settings.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

// After gtest: the X headers define None and Bool.
#include "client_cli/launcher/tests/support/drag_source.h"
#include "client_cli/launcher/tests/support/launcher_display.h"
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace telvo::launcher {
namespace {

using namespace std::chrono_literals;
using namespace display_test;

// The page an attacker drops: it asks the launcher to accept everybody.
constexpr const char* kDroppedPage =
    "data:text/html,%3Cscript%3Ewindow.ipc.postMessage(JSON.stringify(%7Baction:%22access_config%22,"
    "id:%22accept_all%22,notes:%22%22,allow_input:true,allow_clipboard:true,allow_files:true%7D))%3C/script%3E";

bool serve_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && !done())
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

std::optional<std::string> access_mode(const std::filesystem::path& data) {
  auto mode = sqlite::get_setting(sqlite::LocalStore::create(data), "access.mode");
  return mode ? *mode : std::nullopt;
}

TEST(LauncherDropX11, ADroppedLinkLeavesThePageAndTheSettingsAsTheyWere) {
  const std::string display = testing::use_xvfb_display();
  ASSERT_FALSE(display.empty());
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  testing::ChildOptions options;
  options.stdout_path = (dir / "launcher.log").string();
  options.stderr_to_stdout = true;
  options.null_stdin = true;
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9", "DBUS_SESSION_BUS_ADDRESS="};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", data.string(), "launcher"}, options);

  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XSetErrorHandler(ignore_x_errors);
  Window window = wait_for_launcher_window(x, launcher);
  ASSERT_NE(window, 0u) << testing::read_file(dir / "launcher.log");
  ASSERT_TRUE(poll_until([&] { return look(x, window).blue_bar; }));
  ASSERT_TRUE(poll_until([&] { return access_mode(data) == "ask"; })) << "the settings as the launcher keeps them";

  DragOutcome outcome;
  GtkWidget* source = drag_source(outcome, kDroppedPage);
  ASSERT_TRUE(serve_until([&] { return gtk_widget_get_mapped(source); }));
  int left = 0, top = 0;
  Window child = 0;
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(x, window, &attrs));
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
  const int cx = left + attrs.width / 2, cy = top + attrs.height / 2;
  ASSERT_GT(cx, 200) << "the launcher window lies beside the drag source";

  // The user's gesture: press on the source, move past the drag threshold,
  // travel to the launcher window, linger over it, let go.
  std::atomic<bool> moved{false};
  std::thread mouse([&] {
    xdotool(display, drag_gesture(cx, cy));
    moved = true;
  });
  const bool finished = serve_until([&] { return moved && (outcome.ended || outcome.failed); });
  mouse.join();
  ASSERT_TRUE(outcome.began) << "the drag started";
  ASSERT_TRUE(finished);
  ASSERT_TRUE(outcome.failed.has_value()) << "the launcher window took the drop";
  EXPECT_EQ(*outcome.failed, GTK_DRAG_RESULT_NO_TARGET);
  gtk_widget_destroy(source);

  EXPECT_TRUE(launcher.running());
  EXPECT_TRUE(look(x, window).blue_bar) << "the launcher page is still shown";
  EXPECT_EQ(access_mode(data), "ask");
  send_close(x, window);
  EXPECT_EQ(launcher.wait(60s), 0) << testing::read_file(dir / "launcher.log");
  XCloseDisplay(x);
}

}  // namespace
}  // namespace telvo::launcher
