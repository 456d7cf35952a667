// The launcher window of the built program on the fixture's display: it
// shows the rendered page (not a blank view), keeps its web data in the
// data folder, and without a notification area the close button ends the
// launcher with exit code 0. With a notification area (trayer) the icon
// docks, the close button hides the window, a double-click on the icon
// brings it back and the menu's Exit ends the launcher with exit code 0.
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace telvo::launcher {
namespace {

using namespace std::chrono_literals;

// Windows of other clients come and go while the tree is walked; a request
// on one that has just gone is not a failure of the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

Window find_named(Display* x, Window root, const std::string& title) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      if (title == name) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable) found = children[i];
      }
      XFree(name);
    }
    if (!found) found = find_named(x, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

struct Shot {
  std::size_t colours = 0;
  bool blue_bar = false;   // the application bar across the top
  bool light_body = false; // the page's light background below it
};

Shot look(Display* x, Window w) {
  Shot shot;
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(x, w, &attrs) || attrs.width < 400 || attrs.height < 300) return shot;
  XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) return shot;
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; y += 4)
    for (int px = 0; px < attrs.width; px += 4) colours.insert(XGetPixel(image, px, y));
  auto rgb = [&](int px, int py) {
    unsigned long p = XGetPixel(image, px, py);
    return std::array<int, 3>{int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  };
  auto bar = rgb(attrs.width / 2, 20);
  auto body = rgb(attrs.width - 20, attrs.height - 20);
  shot.colours = colours.size();
  shot.blue_bar = bar[2] > 90 && bar[2] > bar[0] + 40;
  shot.light_body = body[0] > 220 && body[1] > 220 && body[2] > 220;
  XDestroyImage(image);
  return shot;
}

void send_close(Display* x, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &event);
  XFlush(x);
}

TEST(LauncherWindowX11, ShowsThePageAndTheCloseButtonEndsItWithoutATray) {
  const std::string display = testing::use_xvfb_display();
  ASSERT_FALSE(display.empty());
  testing::TempDir dir;
  testing::ChildOptions options;
  options.stdout_path = (dir / "launcher.log").string();
  options.stderr_to_stdout = true;
  options.null_stdin = true;
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9"};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);

  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XSetErrorHandler(ignore_x_errors);
  Window window = 0;
  ASSERT_TRUE(poll_until([&] {
    window = find_named(x, DefaultRootWindow(x), "OVRA Telvo 0.2.5");
    return window != 0 || !launcher.running();
  }));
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
}

bool viewable(Display* x, Window w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(x, w, &attrs) && attrs.map_state == IsViewable;
}

Window find_class(Display* x, Window root, const std::string& instance) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(x, children[i], &hint)) {
      if (hint.res_name && instance == hint.res_name && viewable(x, children[i])) found = children[i];
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (!found) found = find_class(x, children[i], instance);
  }
  if (children) XFree(children);
  return found;
}

int xdotool(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args).c_str());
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
  options.environment = {"DISPLAY=" + display, "TELVO_SIGNALING_URL=https://127.0.0.1:9"};
  testing::ChildProcess launcher({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "launcher"}, options);
  Window window = 0;
  Window icon = 0;
  ASSERT_TRUE(poll_until([&] {
    window = find_named(x, DefaultRootWindow(x), "OVRA Telvo 0.2.5");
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
