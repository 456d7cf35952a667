// The stage grab over the capture component's window image of the root
// window: the part of the rectangle that lies on the screen is read (the rest
// stays black), converted to BGRA, excluded windows are painted over, and the
// cursor image of XFixes is blended in at its hotspot.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/capture_error.h"
#include "capture/desktop.h"
#include "capture/linux/x11_display.h"
#include "capture/linux/x11_image.h"
#include "capture/linux/x11_pixels.h"
#include "presentation/stage/letterbox.h"
#include "presentation/stage/monitor_order.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

struct StageGrab::State {
  capture::x11::DisplayPtr display;
  unsigned long root = 0;
  std::unique_ptr<capture::x11::WindowImage> image;
  std::vector<std::uint8_t> pixels;
  // Rows of a server image in a layout other than BGRX, converted via RGBA.
  std::vector<std::uint8_t> scratch;
  bool has_xfixes = false;
};

StageGrab::StageGrab() = default;
StageGrab::~StageGrab() = default;
StageGrab::StageGrab(StageGrab&&) noexcept = default;
StageGrab& StageGrab::operator=(StageGrab&&) noexcept = default;

std::expected<StageGrab, common::Error> create_grab(const StageRect& rect) {
  if (rect.width < 2 || rect.height < 2) return common::fail(kCaptureAreaEmpty);
  auto display = capture::x11::open_display();
  if (!display) return common::fail(kScreenNotAvailable);
  StageGrab out;
  out.x = rect.x;
  out.y = rect.y;
  out.width = rect.width & ~1u;
  out.height = rect.height & ~1u;
  const std::uint64_t pixels = std::uint64_t{out.width} * out.height;
  if (pixels > capture::kMaxCapturePixels) return common::fail(kNotEnoughMemory);
  auto state = std::make_unique<StageGrab::State>();
  try {
    state->pixels.assign(pixels * 4, 0);
  } catch (const std::bad_alloc&) {
    return common::fail(kNotEnoughMemory);
  }
  Display* d = display->get();
  state->root = DefaultRootWindow(d);
  int event_base = 0, error_base = 0;
  state->has_xfixes = XFixesQueryExtension(d, &event_base, &error_base) != 0;
  state->image = std::make_unique<capture::x11::WindowImage>(d, state->root, true);
  state->display = std::move(*display);
  out.state = std::move(state);
  return out;
}

void release_grab(StageGrab& grab) { grab.state.reset(); }

namespace {

using State = StageGrab::State;

// Copies a server image into the frame at column `left`, row `top`.
void put_image(State& s, std::uint32_t frame_width, const capture::x11::GrabbedImage& in, std::uint64_t left,
               std::uint64_t top) {
  const bool bgrx = in.bits_per_pixel == 32 && !in.msb_first && in.red_mask == 0xff0000 &&
                    in.green_mask == 0xff00 && in.blue_mask == 0xff;
  if (!bgrx) s.scratch.resize(in.width * in.height * 4);
  if (!bgrx) capture::x11::convert_to_rgba(in, s.scratch.data());
  for (std::uint64_t y = 0; y < in.height; ++y) {
    std::uint8_t* dst = s.pixels.data() + ((top + y) * frame_width + left) * 4;
    if (bgrx) {
      const std::uint8_t* src = in.data + y * in.bytes_per_line;
      std::memcpy(dst, src, in.width * 4);
      for (std::uint64_t x = 0; x < in.width; ++x) dst[4 * x + 3] = 255;
      continue;
    }
    const std::uint8_t* src = s.scratch.data() + y * in.width * 4;
    for (std::uint64_t x = 0; x < in.width; ++x) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = 255;
    }
  }
}

void fill(State& s, const StageGrab& g, const StageRect& screen_rect, Rgb colour) {
  const StageRect r = intersect(screen_rect, {g.x, g.y, g.width, g.height});
  for (std::uint32_t y = 0; y < r.height; ++y) {
    std::uint8_t* p =
        s.pixels.data() + ((std::uint64_t(r.y - g.y) + y) * g.width + std::uint64_t(r.x - g.x)) * 4;
    for (std::uint32_t x = 0; x < r.width; ++x, p += 4) {
      p[0] = colour.b;
      p[1] = colour.g;
      p[2] = colour.r;
      p[3] = 255;
    }
  }
}

// The screen rectangles of the excluded windows that are shown: those
// registered one by one (a managed window inside its frame included) and
// every child of the root made by a connection registered as excluded (the
// tooltips, pop-up lists and menus of the controls). A registered window
// that no longer exists is dropped from the registry. Nothing about what
// covers a window is looked at: all of it is painted out, so a window
// restacked over it meanwhile changes nothing.
std::vector<StageRect> excluded_rects(State& s) {
  Display* d = s.display.get();
  std::vector<WindowId> windows = excluded_windows();
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    capture::x11::ErrorTrap trap(d);
    if (XQueryTree(d, s.root, &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count; ++i) {
        if (window_of_excluded_connection(children[i]) &&
            std::find(windows.begin(), windows.end(), children[i]) == windows.end()) {
          windows.push_back(children[i]);
        }
      }
    }
    if (children != nullptr) XFree(children);
    trap.sync();
  }
  std::vector<StageRect> rects;
  for (WindowId window : windows) {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    capture::x11::ErrorTrap trap(d);
    const bool read = XGetWindowAttributes(d, window, &attributes) != 0 &&
                      XTranslateCoordinates(d, window, s.root, 0, 0, &x, &y, &child) != 0;
    if (trap.sync() != 0) {
      include_in_capture(window);
      continue;
    }
    if (!read || attributes.map_state != IsViewable) continue;
    const int border = attributes.border_width;
    rects.push_back({x - border, y - border, static_cast<std::uint32_t>(attributes.width + 2 * border),
                     static_cast<std::uint32_t>(attributes.height + 2 * border)});
  }
  return rects;
}

// Blends XFixes' cursor image (premultiplied ARGB) over the frame with its
// hotspot at the pointer. Every failure leaves the frame without it.
void draw_cursor(State& s, const StageGrab& g) {
  if (!s.has_xfixes) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(s.display.get());
  if (cursor == nullptr) return;
  const std::int64_t left = std::int64_t{cursor->x} - cursor->xhot - g.x;
  const std::int64_t top = std::int64_t{cursor->y} - cursor->yhot - g.y;
  for (std::int64_t cy = 0; cy < cursor->height; ++cy) {
    const std::int64_t fy = top + cy;
    if (fy < 0 || fy >= g.height) continue;
    for (std::int64_t cx = 0; cx < cursor->width; ++cx) {
      const std::int64_t fx = left + cx;
      if (fx < 0 || fx >= g.width) continue;
      const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const std::uint32_t a = argb >> 24;
      if (a == 0) continue;
      std::uint8_t* p = s.pixels.data() + (static_cast<std::uint64_t>(fy) * g.width + fx) * 4;
      const std::uint32_t keep = 255 - a;
      p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + p[0] * keep / 255));
      p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb >> 8 & 0xff) + p[1] * keep / 255));
      p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb >> 16 & 0xff) + p[2] * keep / 255));
    }
  }
  XFree(cursor);
}

}  // namespace

std::expected<std::span<const std::uint8_t>, common::Error> grab(StageGrab& g) {
  if (!g.state) return common::fail(kScreenNotAvailable);
  State& s = *g.state;
  const std::span<const std::uint8_t> frame(s.pixels);
  if (!capture::default_desktop_usable()) {
    std::fill(s.pixels.begin(), s.pixels.end(), std::uint8_t{0});
    return frame;
  }
  Display* d = s.display.get();
  Window root_return = 0;
  int rx = 0, ry = 0;
  unsigned rw = 0, rh = 0, border = 0, depth = 0;
  if (XGetGeometry(d, s.root, &root_return, &rx, &ry, &rw, &rh, &border, &depth) == 0) {
    return common::fail(capture::CaptureError::x11_native("XGetGeometry", "the screen cannot be read").text());
  }
  const StageRect on_screen = intersect({g.x, g.y, g.width, g.height}, {0, 0, rw, rh});
  if (on_screen.width != g.width || on_screen.height != g.height) {
    std::fill(s.pixels.begin(), s.pixels.end(), std::uint8_t{0});
  }
  // Where the excluded windows are just before and just after the image:
  // a window that was shown, moved or hidden while the image was read is
  // painted out at every place it may have been in it.
  std::vector<StageRect> excluded = excluded_rects(s);
  if (on_screen.width > 0 && on_screen.height > 0) {
    auto image = s.image->grab(on_screen.x, on_screen.y, on_screen.width, on_screen.height);
    if (!image) return std::unexpected(image.error().error());
    put_image(s, g.width, *image, std::uint64_t(on_screen.x - g.x), std::uint64_t(on_screen.y - g.y));
  }
  for (const StageRect& r : excluded_rects(s)) excluded.push_back(r);
  for (const StageRect& r : excluded) fill(s, g, r, kBarColour);
  if (g.draw_cursor) draw_cursor(s, g);
  if (!capture::default_desktop_usable()) std::fill(s.pixels.begin(), s.pixels.end(), std::uint8_t{0});
  return frame;
}

}  // namespace telvo::presentation::stage
