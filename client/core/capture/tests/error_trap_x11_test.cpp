// X error traps beside a toolkit that pushes traps of its own and, when it
// pops one, puts back the handler it found (GDK does): once the traps are
// over, the toolkit's handler is in force again and gets the errors of its
// own connection, each once; and a toolkit trap pushed while one of ours is
// set (from another thread) stays in force when ours ends.
#include "capture/linux/x11_display.h"
#include "support/private_xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

int toolkit_errors = 0;

int toolkit_handler(Display*, XErrorEvent*) {
  ++toolkit_errors;
  return 0;
}

int quiet_handler(Display*, XErrorEvent*) { return 0; }

// A window id that no client holds.
constexpr Window kNoWindow = 0x1fffffff;

TEST(ErrorTrapX11, AHandlerPutBackByAToolkitIsNeverTakenAsTheOneBefore) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  Display* ours = XOpenDisplay(xvfb.display().c_str());
  Display* toolkit = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(toolkit, nullptr);
  XSetErrorHandler(toolkit_handler);

  XErrorHandler found = nullptr;
  {
    telvo::capture::x11::ErrorTrap trap(ours);
    // The toolkit pushes its trap while ours is set...
    found = XSetErrorHandler(toolkit_handler);
  }
  // ...and pops it after ours has ended, putting back what it found.
  XSetErrorHandler(found);
  {
    telvo::capture::x11::ErrorTrap trap(ours);
    XMapWindow(ours, kNoWindow);
    EXPECT_EQ(trap.sync(), BadWindow);
  }
  EXPECT_EQ(XSetErrorHandler(toolkit_handler), toolkit_handler);

  toolkit_errors = 0;
  XMapWindow(toolkit, kNoWindow);
  XSync(toolkit, False);
  EXPECT_EQ(toolkit_errors, 1);
  XCloseDisplay(toolkit);
  XCloseDisplay(ours);
}

TEST(ErrorTrapX11, AToolkitTrapPushedWhileOursIsSetStaysInForce) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  Display* ours = XOpenDisplay(xvfb.display().c_str());
  Display* toolkit = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(toolkit, nullptr);
  XSetErrorHandler(quiet_handler);
  toolkit_errors = 0;
  {
    telvo::capture::x11::ErrorTrap trap(ours);
    // The toolkit pushes a trap of its own meanwhile: it finds the process's
    // handler, not one of ours.
    EXPECT_EQ(XSetErrorHandler(toolkit_handler), quiet_handler);
    // Our error still comes to our trap, the toolkit's to the toolkit.
    XMapWindow(ours, kNoWindow);
    EXPECT_EQ(trap.sync(), BadWindow);
    EXPECT_EQ(toolkit_errors, 0);
    XMapWindow(toolkit, kNoWindow);
    XSync(toolkit, False);
    EXPECT_EQ(toolkit_errors, 1);
  }
  // Ours ended before the toolkit popped its trap: the toolkit's handler is
  // still the one in force, and gets its connection's errors.
  EXPECT_EQ(XSetErrorHandler(toolkit_handler), toolkit_handler);
  XMapWindow(toolkit, kNoWindow);
  XSync(toolkit, False);
  EXPECT_EQ(toolkit_errors, 2);
  // Outside a trap our connection's errors go to the process's handler.
  XMapWindow(ours, kNoWindow);
  XSync(ours, False);
  EXPECT_EQ(toolkit_errors, 3);
  XSetErrorHandler(quiet_handler);
  XCloseDisplay(toolkit);
  XCloseDisplay(ours);
}

}  // namespace
