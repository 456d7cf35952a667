#include "x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace telvo::capture::test_desktop {

namespace {
GC as_gc(void* gc) { return static_cast<GC>(gc); }
}  // namespace

Desktop::Desktop(const std::string& display) {
  if (auto d = x11::open_display(display)) display_ = std::move(*d);
  if (!display_) return;
  Display* d = display_.get();
  root_ = DefaultRootWindow(d);
  gc_ = XCreateGC(d, root_, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (font) XSetFont(d, as_gc(gc_), font->fid);
  font_ = font;
}

Desktop::~Desktop() {
  if (!display_) return;
  if (font_) XFreeFont(display_.get(), static_cast<XFontStruct*>(font_));
  XFreeGC(display_.get(), as_gc(gc_));
}

WindowId Desktop::window(int x, int y, unsigned w, unsigned h, unsigned long colour) {
  Display* d = display_.get();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = colour;
  attributes.override_redirect = True;
  const Window window = XCreateWindow(d, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWOverrideRedirect, &attributes);
  XMapRaised(d, window);
  return window;
}

void Desktop::move(WindowId window, int x, int y) { XMoveWindow(display_.get(), window, x, y); }

void Desktop::fill(WindowId where, int x, int y, unsigned w, unsigned h, unsigned long colour) {
  XSetForeground(display_.get(), as_gc(gc_), colour);
  XFillRectangle(display_.get(), where, as_gc(gc_), x, y, w, h);
}

void Desktop::fill_root(int x, int y, unsigned w, unsigned h, unsigned long colour) { fill(root_, x, y, w, h, colour); }

void Desktop::scroll(WindowId window, unsigned w, unsigned h, int line, const std::string& text) {
  Display* d = display_.get();
  XCopyArea(d, window, window, as_gc(gc_), 0, line, w, h - line, 0, 0);
  fill(window, 0, static_cast<int>(h) - line, w, line, rgb(10, 10, 10));
  XSetForeground(d, as_gc(gc_), rgb(200, 255, 200));
  XDrawString(d, window, as_gc(gc_), 4, static_cast<int>(h) - 3, text.data(), static_cast<int>(text.size()));
}

void Desktop::set_monitors(const std::vector<MonitorSpec>& monitors) {
  telvo::testing::add_monitors(display_.get(), monitors);
}

bool Desktop::resize_screen(int width, int height) {
  Display* d = display_.get();
  XRRScreenResources* resources = XRRGetScreenResources(d, root_);
  if (resources == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < resources->ncrtc; ++i) {
    ok = ok && XRRSetCrtcConfig(d, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                                0) == RRSetConfigSuccess;
  }
  XRRFreeScreenResources(resources);
  if (!ok) return false;
  x11::ErrorTrap trap(d);
  // Millimetres for about 96 dots per inch.
  XRRSetScreenSize(d, root_, width, height, width * 254 / 960, height * 254 / 960);
  return trap.sync() == 0;
}

void Desktop::sync() { XSync(display_.get(), False); }

}  // namespace telvo::capture::test_desktop
