// Helpers of the display tests that drive the built launcher as a user
// would: finding its windows on an X display, looking at what they show,
// sending the close button, and xdotool for the mouse and keyboard.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace telvo::testing {
class ChildProcess;
}

namespace telvo::launcher::display_test {

// The launcher window's title.
inline constexpr const char* kLauncherTitle = "OVRA Telvo 0.2.5";

// Windows of other clients come and go while the tree is walked; a request
// on one that has just gone is not a failure of the test.
int ignore_x_errors(Display*, XErrorEvent*);

// Calls `done` every 50 ms until it holds or `limit` has passed.
bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

bool viewable(Display* x, Window w);
// The first viewable window below `root` titled exactly `title`, else 0.
Window find_named(Display* x, Window root, const std::string& title);
// The first viewable window below `root` whose class hint names `instance`.
Window find_class(Display* x, Window root, const std::string& instance);
// Waits for the launcher window of `launcher` on `x`; 0 when the launcher
// ended first or no window came within poll_until's limit.
Window wait_for_launcher_window(Display* x, testing::ChildProcess& launcher);

struct Shot {
  std::size_t colours = 0;
  bool blue_bar = false;    // the application bar across the top
  bool light_body = false;  // the page's light background below it
};
Shot look(Display* x, Window w);

// The window manager's close request, as the close button sends it.
void send_close(Display* x, Window w);

// Runs xdotool with `args` on `display`; its exit code.
int xdotool(const std::string& display, const std::string& args);

// The text of the display's CLIPBOARD selection, or nothing when no client
// owns it or the owner does not answer.
std::optional<std::string> clipboard_text(const std::string& display);

}  // namespace telvo::launcher::display_test
