// The presentation window tests' display: the fixture's first display, with
// the user's folders in a temporary folder, and small X helpers to find a window by its
// title, list the shown ones, read pixels and redirect standard output to a file while a window
// loop prints its lines; and how a test's driver thread gives up.
#pragma once

#include "client_cli/presentation_ui/event_loop.h"
#include "support/test_support.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace telvo::presentation_ui::testing {

// An X window id.
using Window = unsigned long;

// One for the whole test program (window_display()): GTK keeps its
// connection and the web views' threads read the environment until the
// process ends, so neither the server nor the variables change under them.
// The server is the one the program's other window tests use: GTK stays on
// the display it opened first, so a test that ran before in the same process
// has already put it there.
class WindowDisplay {
public:
  WindowDisplay();
  ~WindowDisplay();
  WindowDisplay(const WindowDisplay&) = delete;
  WindowDisplay& operator=(const WindowDisplay&) = delete;
  bool ready() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // A top-level window whose _NET_WM_NAME is `title` (mapped or not).
  std::optional<Window> find(const std::string& title) const;
  // That window once it is viewable; nothing when it is not within 30 s.
  std::optional<Window> wait_shown(const std::string& title) const;
  // The window's position on the screen and its size.
  struct Geometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
  };
  std::optional<Geometry> geometry(Window window) const;
  bool viewable(Window window) const;
  // The screen's pixel (0x00RRGGBB).
  std::uint32_t pixel(int x, int y) const;
  // The screen's pixels of a rectangle, rows top-down (0x00RRGGBB); empty
  // when it cannot be read.
  std::vector<std::uint32_t> pixels(const Geometry& area) const;
  // The children of the root that are shown, bottom of the stack first.
  std::vector<Window> shown_top_levels() const;
  // Runs xdotool with `args` on this display; its exit status.
  int xdotool(const std::string& args) const;

private:
  std::string name_;
  telvo::testing::TempDir home_;
  Display* display_ = nullptr;
};

WindowDisplay& window_display();

// What a test's driver thread, which works the windows while the test's
// thread runs their loop, found wrong. Calling it keeps the failure and posts
// `close` (the page event that ends the windows) so that the loop returns.
class DriverFailure {
public:
  DriverFailure(EventLoopProxy proxy, PageEvent close) : proxy_(std::move(proxy)), close_(std::move(close)) {}
  void operator()(const std::string& what) {
    text_ = what;
    proxy_.send(close_);
  }
  // Empty while nothing failed; read it once the driver has been joined.
  const std::string& text() const { return text_; }

private:
  EventLoopProxy proxy_;
  PageEvent close_;
  std::string text_;
};

// Standard output goes to a file for the life of the object.
class CapturedStdout {
public:
  CapturedStdout();
  ~CapturedStdout();
  std::string text() const;

private:
  telvo::testing::TempDir dir_;
  int saved_ = -1;
};

}  // namespace telvo::presentation_ui::testing
