#include "client_cli/host/display_wake.h"

#include "client_cli/host/tests/support/logind_double.h"
#include "support/test_support.h"

// gtest before Xlib: Xlib's macros (None, Bool, ...) collide with gtest names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <set>
#include <thread>

namespace telvo::lib {
namespace {

int saver_state(Display* d) {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
  int state = info->state;
  XFree(info);
  return state;
}

// With a one-second screen-saver timeout the saver comes on after an idle
// second, unless a wake guard holds it off.
TEST(DisplayWakeTest, SuspendsTheScreenSaverUntilTheGuardIsDropped) {
  telvo::testing::use_xvfb_display(0);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  {
    auto skipped = wake_host_display(true);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->has_value()) << "a synthetic display starts no wake thread";
  }
  XSetScreenSaver(d, 1, 0, DontPreferBlanking, AllowExposures);
  XResetScreenSaver(d);
  XSync(d, False);
  {
    auto guard = wake_host_display(false);
    ASSERT_TRUE(guard.has_value()) << guard.error().message();
    ASSERT_TRUE(guard->has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(saver_state(d), ScreenSaverOff) << "held off while the guard lives";
  }
  int after = ScreenSaverOff;
  for (int i = 0; i < 60 && after != ScreenSaverOn; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = saver_state(d);
  }
  EXPECT_EQ(after, ScreenSaverOn) << "the saver returns once the guard is dropped";
  XSetScreenSaver(d, -1, -1, DefaultBlanking, DefaultExposures);
  XResetScreenSaver(d);
  XSync(d, False);
  XCloseDisplay(d);
}

// While a guard lives the system may not go to sleep: a logind inhibitor
// "sleep:idle" in block mode is held and let go with the guard.
TEST(DisplayWakeTest, HoldsASleepInhibitorWhileTheGuardLives) {
  telvo::testing::use_xvfb_display(0);
  telvo::testing::TempDir dir;
  testing::LogindDouble logind(dir.path().string());
  ASSERT_TRUE(logind.ready()) << "the bus or its login manager did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1);
  {
    auto guard = wake_host_display(false);
    ASSERT_TRUE(guard.has_value()) << guard.error().message();
    ASSERT_TRUE(guard->has_value());
    const auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep:idle");
    EXPECT_EQ(calls[0].who, "Telvo");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_TRUE(logind.held(0));
  }
  bool released = false;
  for (int i = 0; i < 200 && !released; ++i) {
    released = !logind.held(0);
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(released) << "the inhibitor goes with the guard";
  // Without a bus to reach the guard is taken all the same.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "nothing").string()).c_str(), 1);
  auto without = wake_host_display(false);
  ASSERT_TRUE(without.has_value()) << without.error().message();
  EXPECT_TRUE(without->has_value());
  EXPECT_EQ(logind.calls().size(), 1u);
}

TEST(DisplayWakeTest, NoDisplayIsAnError) {
  setenv("DISPLAY", ":59999", 1);
  auto guard = wake_host_display(false);
  EXPECT_FALSE(guard.has_value());
  auto shown = show_host_desktop();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().message().rfind("Cannot enumerate desktop applications: ", 0), 0u);
}

// Plays the window manager's part: lists the windows in _NET_CLIENT_LIST and
// watches for the iconify requests that show desktop sends.
TEST(ShowDesktopTest, MinimisesOnlyVisibleUnownedMinimisableWindows) {
  telvo::testing::use_xvfb_display(0);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  auto make = [&] {
    Window w = XCreateSimpleWindow(d, root, 10, 10, 100, 100, 0, 0, 0);
    XMapWindow(d, w);
    return w;
  };
  Window plain = make();
  Window owned = make();
  XSetTransientForHint(d, owned, plain);
  Window tool = make();
  Atom allowed = XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False);
  Atom close_action = XInternAtom(d, "_NET_WM_ACTION_CLOSE", False);
  XChangeProperty(d, tool, allowed, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&close_action), 1);
  Window hidden = make();
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom hidden_atom = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  XChangeProperty(d, hidden, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden_atom), 1);
  Window unmapped = XCreateSimpleWindow(d, root, 10, 10, 100, 100, 0, 0, 0);
  Window minimisable = make();
  Atom minimize = XInternAtom(d, "_NET_WM_ACTION_MINIMIZE", False);
  XChangeProperty(d, minimisable, allowed, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&minimize), 1);

  unsigned long list[] = {plain, owned, tool, hidden, unmapped, minimisable};
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  XChangeProperty(d, root, client_list, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 6);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  ASSERT_TRUE(show_host_desktop().has_value());

  Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
  std::set<Window> iconified;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState) {
        iconified.insert(e.xclient.window);
      }
    }
    if (iconified.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(iconified, (std::set<Window>{plain, minimisable}));
  XDeleteProperty(d, root, client_list);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace telvo::lib
