/*
 * Finds windows by walking the X tree, samples a window's pixels, sends a close message, and runs
 * xdotool and xclip through the shell. Both finders share one recursive search and differ only in
 * their predicate, and wait_for_launcher_window repeats the search by title through poll_until. A
 * window can vanish between two requests, so a test needs a handler such as ignore_x_errors
 * installed first: Xlib's default one ends the process.
 */
#include "client_cli/launcher/tests/support/launcher_display.h"

#include "support/child_process.h"
#include "support/test_support.h"

#include <X11/Xutil.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace telvo::launcher::display_test {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  return testing::wait_until(done, limit, std::chrono::milliseconds(50));
}

// IsViewable means that the window and all its ancestors are mapped, so a mapped window inside a
// hidden parent does not count.
bool viewable(Display* x, Window w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(x, w, &attrs) && attrs.map_state == IsViewable;
}

namespace {

// The first viewable window below `root` that `wanted` picks, else 0.
Window find_window(Display* x, Window root, const std::function<bool(Window)>& wanted) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // Depth first: a child is tested before its descendants, and the first match ends the walk. A
  // child that matches but is not viewable is still searched for a match below it.
  for (unsigned i = 0; i < count && !found; ++i) {
    if (wanted(children[i]) && viewable(x, children[i])) found = children[i];
    if (!found) found = find_window(x, children[i], wanted);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

Window find_named(Display* x, Window root, const std::string& title) {
  return find_window(x, root, [&](Window w) {
    char* name = nullptr;
    if (!XFetchName(x, w, &name) || !name) return false;
    const bool same = title == name;
    XFree(name);
    return same;
  });
}

Window find_class(Display* x, Window root, const std::string& instance) {
  return find_window(x, root, [&](Window w) {
    XClassHint hint{};
    if (!XGetClassHint(x, w, &hint)) return false;
    const bool same = hint.res_name && instance == hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return same;
  });
}

Window wait_for_launcher_window(Display* x, testing::ChildProcess& launcher) {
  Window window = 0;
  // The search comes before the check on the process, so a launcher that has ended stops the wait
  // after one last look.
  poll_until([&] {
    window = find_named(x, DefaultRootWindow(x), kLauncherTitle);
    return window != 0 || !launcher.running();
  });
  return window;
}

Shot look(Display* x, Window w) {
  Shot shot;
  XWindowAttributes attrs{};
  // A window that is gone or smaller than 400 by 300 yields the default Shot, with no colours and
  // both flags false.
  if (!XGetWindowAttributes(x, w, &attrs) || attrs.width < 400 || attrs.height < 300) return shot;
  XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) return shot;
  std::set<unsigned long> colours;
  // Every fourth pixel in each direction is sampled, so the count of colours can be lower than the
  // real one.
  for (int y = 0; y < attrs.height; y += 4)
    for (int px = 0; px < attrs.width; px += 4) colours.insert(XGetPixel(image, px, y));
  auto rgb = [&](int px, int py) {
    unsigned long p = XGetPixel(image, px, py);
    // Reads red from bits 16 to 23, green from 8 to 15 and blue from the lowest eight: 0x2050c0
    // gives 32, 80, 192, which passes the bar's test since 192 > 90 and 192 > 32 + 40.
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
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(x, w, False, NoEventMask, &event);
  XFlush(x);
}

int xdotool(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args).c_str());
}

std::optional<std::string> clipboard_text(const std::string& display) {
  std::string command = "DISPLAY=" + display + " timeout 5 xclip -o -selection clipboard 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  // A nonzero exit, whether from xclip or from the timeout, gives nothing, while an empty text
  // with exit 0 comes back as an empty string.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

}  // namespace telvo::launcher::display_test
