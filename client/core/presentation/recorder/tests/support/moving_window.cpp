/*
 * Runs an X client on its own thread and connection. It maps a window, reports that through
 * mapped_, and moves it until the destructor sets stop_ and joins.
 */
#include "presentation/recorder/tests/support/moving_window.h"

#include <X11/Xlib.h>

#include <chrono>

namespace telvo::presentation::recorder::testing {

MovingWindow::MovingWindow(const std::string& display) {
  thread_ = std::thread([this, display] {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    const int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 120, 90, 0, BlackPixel(d, screen),
                                   WhitePixel(d, screen));
    XMapWindow(d, w);
    XSync(d, False);
    mapped_.store(true);
    int x = 0;
    while (!stop_.load()) {
      // x stays below 500 and y below 350: at x = 119, y is 357 % 350 = 7.
      x = (x + 7) % 500;
      XMoveWindow(d, w, x, (x * 3) % 350);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the client's own motion
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  });
}

MovingWindow::~MovingWindow() {
  stop_.store(true);
  thread_.join();
}

}  // namespace telvo::presentation::recorder::testing
