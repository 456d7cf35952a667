// Console display modes on X11 through XRandR: the modes of the primary
// output (the first connected output with a CRTC when none is primary),
// changed by pointing its CRTC at another of its modes and resizing the
// screen to fit. The configuration found before the first change is kept for
// the process, and restore_display_mode returns to it.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "capture/display_modes.h"
#include "capture/linux/x11_display.h"

namespace telvo::capture {

namespace {

struct FreeResources {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, FreeResources>;
using OutputInfo = std::unique_ptr<XRROutputInfo, FreeOutput>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, FreeCrtc>;

// What a change replaces, to put it back.
struct SavedConfig {
  std::string display;
  RRCrtc crtc = 0;
  RRMode mode = 0;
  int x = 0, y = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  int screen_w = 0, screen_h = 0, screen_mm_w = 0, screen_mm_h = 0;
};

std::mutex saved_mutex;
std::optional<SavedConfig> saved;

// Codes of a failed change beside XRandR's own status values.
constexpr std::int32_t kNoDisplay = -1;
constexpr std::int32_t kProtocolError = -2;

const XRRModeInfo* find_mode(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == id) return &res->modes[i];
  }
  return nullptr;
}

// The display's primary output with its resources, or nothing.
struct Console {
  x11::DisplayPtr display;
  Window root = 0;
  Resources resources;
  RROutput output = 0;
  OutputInfo output_info;

  static std::optional<Console> open() {
    auto display = x11::open_display();
    if (!display) return std::nullopt;
    Display* d = display->get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 2)) {
      return std::nullopt;
    }
    Console c;
    c.root = DefaultRootWindow(d);
    c.resources.reset(XRRGetScreenResourcesCurrent(d, c.root));
    if (!c.resources) return std::nullopt;
    RROutput primary = XRRGetOutputPrimary(d, c.root);
    for (int i = -1; i < c.resources->noutput; ++i) {
      // The primary output first, then all of them in the server's order.
      const RROutput out = i < 0 ? primary : c.resources->outputs[i];
      if (out == 0) continue;
      OutputInfo info(XRRGetOutputInfo(d, c.resources.get(), out));
      if (info && info->connection == RR_Connected && info->crtc != 0) {
        c.output = out;
        c.output_info = std::move(info);
        break;
      }
    }
    if (!c.output_info) return std::nullopt;
    c.display = std::move(*display);
    return c;
  }

  Display* d() const { return display.get(); }
};

class XrandrControl final : public DisplayModeControl {
public:
  DisplayModeList enumerate() override {
    DisplayModeList list;
    console_ = Console::open();
    if (!console_) return list;
    const XRRScreenResources* res = console_->resources.get();
    for (int i = 0; i < console_->output_info->nmode; ++i) {
      const XRRModeInfo* m = find_mode(res, console_->output_info->modes[i]);
      if (m == nullptr) continue;
      DisplayMode mode{m->width, m->height};
      if (std::find(list.modes.begin(), list.modes.end(), mode) == list.modes.end()) list.modes.push_back(mode);
    }
    CrtcInfo crtc(XRRGetCrtcInfo(console_->d(), console_->resources.get(), console_->output_info->crtc));
    if (crtc) {
      if (const XRRModeInfo* m = find_mode(res, crtc->mode)) list.current = DisplayMode{m->width, m->height};
    }
    return list;
  }

  // X offers no dry run for sizes that are not among the output's modes.
  bool test(DisplayMode) override { return false; }

  std::int32_t apply(DisplayMode target) override {
    if (!console_) return kNoDisplay;
    Display* d = console_->d();
    XRRScreenResources* res = console_->resources.get();
    RRMode mode_id = 0;
    for (int i = 0; i < console_->output_info->nmode && mode_id == 0; ++i) {
      const XRRModeInfo* m = find_mode(res, console_->output_info->modes[i]);
      if (m != nullptr && m->width == target.width && m->height == target.height) mode_id = m->id;
    }
    const RRCrtc crtc_id = console_->output_info->crtc;
    CrtcInfo crtc(XRRGetCrtcInfo(d, res, crtc_id));
    if (mode_id == 0 || !crtc) return kNoDisplay;

    const int screen = DefaultScreen(d);
    const int old_w = DisplayWidth(d, screen), old_h = DisplayHeight(d, screen);
    {
      std::lock_guard lock(saved_mutex);
      if (!saved) {
        const char* name = std::getenv("DISPLAY");
        saved = SavedConfig{name ? name : "", crtc_id, crtc->mode, crtc->x, crtc->y, crtc->rotation,
                            std::vector<RROutput>(crtc->outputs, crtc->outputs + crtc->noutput),
                            old_w, old_h, DisplayWidthMM(d, screen), DisplayHeightMM(d, screen)};
      }
    }
    // The screen must hold every active CRTC: grow it before the change,
    // shrink it after.
    int need_w = crtc->x + static_cast<int>(target.width), need_h = crtc->y + static_cast<int>(target.height);
    for (int i = 0; i < res->ncrtc; ++i) {
      if (res->crtcs[i] == crtc_id) continue;
      CrtcInfo other(XRRGetCrtcInfo(d, res, res->crtcs[i]));
      if (other && other->mode != 0) {
        need_w = std::max(need_w, other->x + static_cast<int>(other->width));
        need_h = std::max(need_h, other->y + static_cast<int>(other->height));
      }
    }
    x11::ErrorTrap trap(d);
    const int mm_w = DisplayWidthMM(d, screen), mm_h = DisplayHeightMM(d, screen);
    if (need_w > old_w || need_h > old_h) {
      XRRSetScreenSize(d, console_->root, std::max(need_w, old_w), std::max(need_h, old_h), mm_w, mm_h);
    }
    Status status = XRRSetCrtcConfig(d, res, crtc_id, CurrentTime, crtc->x, crtc->y, mode_id, crtc->rotation,
                                     crtc->outputs, crtc->noutput);
    if (status == RRSetConfigSuccess && (need_w != old_w || need_h != old_h)) {
      XRRSetScreenSize(d, console_->root, need_w, need_h, mm_w, mm_h);
    }
    if (trap.sync() != 0) return kProtocolError;
    return static_cast<std::int32_t>(status);
  }

  bool restore() override {
    std::lock_guard lock(saved_mutex);
    if (!saved) return true;  // never changed: the display has its own mode
    auto display = x11::open_display(saved->display);
    if (!display) return false;
    Display* d = display->get();
    const Window root = DefaultRootWindow(d);
    Resources res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) return false;
    const int screen = DefaultScreen(d);
    const int cur_w = DisplayWidth(d, screen), cur_h = DisplayHeight(d, screen);
    x11::ErrorTrap trap(d);
    if (saved->screen_w > cur_w || saved->screen_h > cur_h) {
      XRRSetScreenSize(d, root, std::max(saved->screen_w, cur_w), std::max(saved->screen_h, cur_h),
                       saved->screen_mm_w, saved->screen_mm_h);
    }
    Status status = XRRSetCrtcConfig(d, res.get(), saved->crtc, CurrentTime, saved->x, saved->y, saved->mode,
                                     saved->rotation, saved->outputs.data(),
                                     static_cast<int>(saved->outputs.size()));
    if (status == RRSetConfigSuccess) {
      XRRSetScreenSize(d, root, saved->screen_w, saved->screen_h, saved->screen_mm_w, saved->screen_mm_h);
    }
    if (trap.sync() != 0 || status != RRSetConfigSuccess) return false;
    saved.reset();
    return true;
  }

private:
  std::optional<Console> console_;
};

}  // namespace

DisplayModeList enumerate_display_modes() {
  XrandrControl control;
  return control.enumerate();
}

ResolutionOutcome set_display_resolution(std::uint32_t w, std::uint32_t h) {
  XrandrControl control;
  return set_display_resolution(control, w, h);
}

bool restore_display_mode() {
  XrandrControl control;
  return control.restore();
}

std::string describe_display_modes() { return describe_display_modes(enumerate_display_modes()); }

}  // namespace telvo::capture
