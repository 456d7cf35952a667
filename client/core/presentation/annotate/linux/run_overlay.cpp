// The overlay thread's loop: pointer events of the input window and raw
// button presses anywhere (ripples for clicks on other programs), the
// palette, the shared flags, and a render every 16 ms while something
// changes or animates.

#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/linux/x11_display.h"
#include "presentation/annotate/linux/overlay_windows.h"
#include "presentation/annotate/overlay.h"
#include "presentation/annotate/overlay_state.h"

// Xlib last: its macro None clashes with DrawingTool::None.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#undef None

namespace telvo::presentation::annotate {

namespace {

constexpr auto kTick = std::chrono::milliseconds(16);
// How often shown windows are put back under the topmost ones, in case a
// window manager restacked those meanwhile.
constexpr auto kRestackEvery = std::chrono::milliseconds(250);

// Xft.dpi of the screen's resources over 96, at least 1.
double screen_scale(Display* d) {
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1.0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  double scale = 1.0;
  char* type = nullptr;
  XrmValue value{};
  if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    scale = std::max(std::atof(value.addr), 96.0) / 96.0;
  }
  if (db != nullptr) XrmDestroyDatabase(db);
  return scale;
}

// Raw presses reach the root whatever window has the pointer.
bool select_raw_presses(Display* d, int* opcode) {
  int event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(d, "XInputExtension", opcode, &event, &error)) return false;
  if (XIQueryVersion(d, &major, &minor) != Success) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  return true;
}

struct Loop {
  Display* d;
  const stage::StageRect& stage;
  OverlayFlags& flags;
  x11::OverlayWindows& windows;
  OverlayState state;
  int xi_opcode = 0;

  void pointer(const XIDeviceEvent& e, Clock::time_point now) {
    const Point at{static_cast<int>(e.event_x), static_cast<int>(e.event_y)};
    switch (e.evtype) {
      case XI_ButtonPress:
        if (e.detail == 1) state.on_mouse(MouseKind::Down, at, true, now);
        break;
      case XI_ButtonRelease:
        if (e.detail == 1) state.on_mouse(MouseKind::Up, at, false, now);
        break;
      case XI_Motion:
        state.on_mouse(MouseKind::Move, at, XIMaskIsSet(e.buttons.mask, 1) != 0, now);
        break;
      default:
        break;
    }
  }

  void raw_press(const XIRawEvent& e, Clock::time_point now) {
    if (e.detail != 1) return;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &buttons)) return;
    // Down the windows under the pointer (a window manager's frame holds
    // the program's window): a click on any window of this process (the
    // overlay, the presenter's controls, the camera preview) is not a
    // click on another program.
    for (int depth = 0; child != 0 && depth < 16; ++depth) {
      if (stage::window_of_this_process(child)) return;
      Window below = 0;
      int cx = 0, cy = 0;
      if (!XQueryPointer(d, child, &root, &below, &cx, &cy, &wx, &wy, &buttons)) break;
      child = below;
    }
    state.on_foreign_click({x - stage.x, y - stage.y}, now);
  }

  void palette_click(int x, int y) {
    const auto id = palette_button_at(windows.layout(), {x, y});
    if (!id) return;
    const auto action = palette_action(*id);
    if (!action) return;
    if (action->clear) flags.clear = true;
    if (action->tool) flags.tool = static_cast<std::uint8_t>(*action->tool);
  }

  void dispatch(Clock::time_point now, bool& repaint_all) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == GenericEvent && e.xcookie.extension == xi_opcode && XGetEventData(d, &e.xcookie)) {
        if (e.xcookie.evtype == XI_RawButtonPress) {
          raw_press(*static_cast<XIRawEvent*>(e.xcookie.data), now);
        } else {
          pointer(*static_cast<XIDeviceEvent*>(e.xcookie.data), now);
        }
        XFreeEventData(d, &e.xcookie);
      } else if (e.type == Expose && e.xexpose.window == windows.palette()) {
        if (e.xexpose.count == 0) windows.paint_palette();
      } else if (e.type == Expose && e.xexpose.window == windows.drawing()) {
        repaint_all = true;
      } else if (e.type == ButtonPress && e.xbutton.window == windows.palette() && e.xbutton.button == Button1) {
        palette_click(e.xbutton.x, e.xbutton.y);
      }
    }
  }
};

}  // namespace

common::Result<void> run_overlay(const stage::StageRect& stage, bool show_palette, OverlayFlags& flags) {
  if (stage.width == 0 || stage.height == 0 || std::uint64_t{stage.width} * stage.height > 0x4000000) {
    return common::fail("The stage has no drawable size");
  }
  auto display = capture::x11::open_display();
  if (!display) return std::unexpected(display.error().error());
  Display* d = display->get();
  auto windows = x11::OverlayWindows::create(d, stage, screen_scale(d));
  if (!windows) return std::unexpected(windows.error());
  stage::register_connection(d, false);
  Loop loop{d, stage, flags, **windows, OverlayState(int(stage.width), int(stage.height))};
  // Without raw events only the ripples of clicks on other programs are lost.
  select_raw_presses(d, &loop.xi_opcode);
  std::optional<DrawingTool> seen;
  bool visible = false;
  auto next_restack = Clock::now();
  while (!flags.stop.load() && !capture::x11::connection_lost(d)) {
    const auto now = Clock::now();
    bool repaint_all = false;
    loop.dispatch(now, repaint_all);
    const DrawingTool tool = tool_from_value(flags.tool.load());
    if (tool != seen) {
      seen = tool;
      loop.state.set_tool(tool);
      (*windows)->show_input(tool != DrawingTool::None);
      (*windows)->show_palette(tool != DrawingTool::None && show_palette);
    }
    if (flags.clear.exchange(false)) loop.state.clear();
    if (loop.state.animating(now) || loop.state.dirty() || repaint_all) {
      const Rect changed = loop.state.compose(now);
      (*windows)->put(loop.state.composed(), repaint_all ? loop.state.composed().bounds() : changed);
    }
    const bool show = tool != DrawingTool::None || !loop.state.ink_empty() || loop.state.animating(now);
    if (show != visible) {
      visible = show;
      (*windows)->show_drawing(show);
      // A window mapped again starts empty: all of it is put.
      if (show) (*windows)->put(loop.state.composed(), loop.state.composed().bounds());
    }
    if ((*windows)->any_shown() && now >= next_restack) {
      (*windows)->keep_under_topmost();
      next_restack = now + kRestackEvery;
    }
    XSync(d, False);
    flags.applied = static_cast<int>(tool);
    std::this_thread::sleep_for(kTick);
  }
  windows->reset();
  stage::forget_connection(d);
  return {};
}

}  // namespace telvo::presentation::annotate
