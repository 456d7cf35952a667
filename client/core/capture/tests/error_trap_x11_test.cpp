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

// Two connections to a private X server: ours, which the traps guard, and
// the toolkit's.
class ErrorTrapX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.display().empty());
    ours = XOpenDisplay(xvfb.display().c_str());
    toolkit = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(toolkit, nullptr);
    toolkit_errors = 0;
  }
  void TearDown() override {
    XSetErrorHandler(quiet_handler);
    if (toolkit != nullptr) XCloseDisplay(toolkit);
    if (ours != nullptr) XCloseDisplay(ours);
  }

  telvo::testing::PrivateXvfb xvfb;
  Display* ours = nullptr;
  Display* toolkit = nullptr;
};

TEST_F(ErrorTrapX11, AHandlerPutBackByAToolkitIsNeverTakenAsTheOneBefore) {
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
}

TEST_F(ErrorTrapX11, AToolkitTrapPushedWhileOursIsSetStaysInForce) {
  XSetErrorHandler(quiet_handler);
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
}

}  // namespace
