#include "presentation/stage/linux/helper_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "capture/linux/x11_display.h"

namespace telvo::presentation::stage::x11 {

namespace {

std::mutex helper_mutex;
// Never destroyed: closing it from a static destructor could run after the
// display registry of capture::x11, which its closing updates, is gone; the
// process's end closes the connection.
capture::x11::DisplayPtr& shared_helper = *new capture::x11::DisplayPtr;
std::string helper_name;

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? name : "";
}

}  // namespace

HelperDisplay::HelperDisplay() : lock_(helper_mutex) {
  const std::string name = display_name();
  // One round trip tells whether the server is still there (a server
  // started again under the same name is a new one).
  if (shared_helper && name == helper_name) XSync(shared_helper.get(), False);
  if (shared_helper && (name != helper_name || capture::x11::connection_lost(shared_helper.get())))
    shared_helper.reset();
  if (!shared_helper && !name.empty()) {
    if (auto opened = capture::x11::open_display(name)) {
      shared_helper = std::move(*opened);
      helper_name = name;
    }
  }
  display_ = shared_helper.get();
}

std::optional<std::vector<long>> long_property(_XDisplay* display, unsigned long window, const char* name) {
  Atom atom = XInternAtom(display, name, True);
  if (atom == 0) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  capture::x11::ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                                        &count, &after, &data);
  trap.sync();
  if (status != Success || data == nullptr) return std::nullopt;
  std::optional<std::vector<long>> values;
  if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    const long* items = reinterpret_cast<const long*>(data);
    values.emplace(items, items + count);
  }
  XFree(data);
  return values;
}

void send_root_message(_XDisplay* display, unsigned long window, const char* type, long d0, long d1, long d2,
                       long d3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = d0;
  event.xclient.data.l[1] = d1;
  event.xclient.data.l[2] = d2;
  event.xclient.data.l[3] = d3;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace telvo::presentation::stage::x11
