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

struct DragOutcome {
  bool began = false;
  bool ended = false;
  std::optional<GtkDragResult> failed;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(kDroppedPage), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, kDroppedPage, -1);
  }
}
void on_begin(GtkWidget*, GdkDragContext*, gpointer o) { static_cast<DragOutcome*>(o)->began = true; }
void on_end(GtkWidget*, GdkDragContext*, gpointer o) { static_cast<DragOutcome*>(o)->ended = true; }
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer o) {
  static_cast<DragOutcome*>(o)->failed = result;
  return FALSE;
}

// A small window of the test at the screen's top left whose area can be
// dragged, carrying the link as a URI list and as text.
GtkWidget* drag_source(DragOutcome& outcome) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                    {const_cast<gchar*>("text/plain"), 0, 1},
                                    {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 3,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), &outcome);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), &outcome);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), &outcome);
  gtk_widget_show_all(window);
  return window;
}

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
  GtkWidget* source = drag_source(outcome);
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
    std::string gesture = "mousemove --sync 60 60 mousedown 1 mousemove --sync 70 70 mousemove --sync 90 90";
    for (int step = 1; step <= 8; ++step)
      gesture += " mousemove --sync " + std::to_string(90 + (cx - 90) * step / 8) + " " +
                 std::to_string(90 + (cy - 90) * step / 8) + " sleep 0.05";
    gesture += " mousemove --sync " + std::to_string(cx + 4) + " " + std::to_string(cy + 4) + " sleep 0.3";
    gesture += " mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " sleep 0.3 mouseup 1";
    xdotool(display, gesture);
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
