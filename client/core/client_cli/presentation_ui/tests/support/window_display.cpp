/*
 * Connects the test process to one X server and answers questions about its windows and screen
 * with direct Xlib calls, while mouse and keyboard input goes through the xdotool program. The
 * constructor sets the environment before it opens the connection. The window and pixel helpers
 * use that connection without checking it, so ready() has to be true before they are called.
 * Capturing standard output is independent of the display and works by swapping file descriptor 1.
 */
#include "client_cli/presentation_ui/tests/support/window_display.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace telvo::presentation_ui::testing {

WindowDisplay::WindowDisplay() {
  // Xlib wants this ahead of its other calls when several threads use it; the driver threads call
  // these helpers while the window loop runs on the test's thread.
  XInitThreads();
  name_ = telvo::testing::use_xvfb_display(0);
  // Without a server display_ stays null, so ready() is false, and the folder variables below are
  // not touched.
  if (name_.empty()) return;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "LOCALAPPDATA"}) {
    const auto folder = home_.path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(name, folder.c_str(), 1);
  }
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  display_ = XOpenDisplay(name_.c_str());
}

WindowDisplay::~WindowDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

WindowDisplay& window_display() {
  static WindowDisplay display;
  return display;
}

std::optional<Window> WindowDisplay::find(const std::string& title) const {
  ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
  const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 4096 bytes of a title are read; for UTF8_STRING
    // text, items counts bytes.
    if (XGetWindowProperty(display_, children[i], name, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (std::string(reinterpret_cast<char*>(data), items) == title) found = children[i];
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Window> WindowDisplay::wait_shown(const std::string& title) const {
  using namespace std::chrono_literals;
  std::optional<Window> window;
  if (!telvo::testing::wait_until([&] { return (window = find(title)) && viewable(*window); }, 30s))
    return std::nullopt;
  return window;
}

std::optional<WindowDisplay::Geometry> WindowDisplay::geometry(Window window) const {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, window, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes give a position relative to the parent window, so the window's own corner is
  // translated to the root to get screen coordinates.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return Geometry{x, y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
}

bool WindowDisplay::viewable(Window window) const {
  XWindowAttributes a{};
  return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
}

std::uint32_t WindowDisplay::pixel(int x, int y) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  // Real pixels are masked to 24 bits, so this value can't be mistaken for a colour.
  if (image == nullptr) return 0xFFFFFFFFu;
  const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return value;
}

std::vector<std::uint32_t> WindowDisplay::pixels(const Geometry& area) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, area.width, area.height,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(area.width) * area.height);
  for (unsigned y = 0; y < area.height; ++y)
    for (unsigned x = 0; x < area.width; ++x)
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, int(x), int(y))) & 0xFFFFFFu);
  XDestroyImage(image);
  return out;
}

std::vector<Window> WindowDisplay::shown_top_levels() const {
  ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return {};
  std::vector<Window> out;
  for (unsigned i = 0; i < count; ++i)
    if (viewable(children[i])) out.push_back(children[i]);
  if (children != nullptr) XFree(children);
  return out;
}

int WindowDisplay::xdotool(const std::string& args) const {
  // The shell parses args, so a caller has to quote text with spaces itself.
  const std::string command = "DISPLAY=" + name_ + " xdotool " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

CapturedStdout::CapturedStdout() {
  // Text buffered so far belongs to the old output and must not land in the file.
  std::fflush(stdout);
  saved_ = ::dup(1);
  const int fd = ::open((dir_.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 1);
  ::close(fd);
}

CapturedStdout::~CapturedStdout() {
  // Lines still buffered belong to the file, so they go out before descriptor 1 is restored.
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
}

// Sees just what has reached the file; output still in the stdio buffer is missing until it is
// flushed.
std::string CapturedStdout::text() const { return telvo::testing::read_file(dir_.path() / "stdout"); }

}  // namespace telvo::presentation_ui::testing
