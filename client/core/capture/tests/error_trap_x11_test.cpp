// X error traps beside a toolkit that pushes traps of its own and, when it
// pops one, puts back the handler it found (GDK does): once the traps are
// over, the toolkit's handler is in force again and gets the errors of its
// own connection, each once.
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

}  // namespace
