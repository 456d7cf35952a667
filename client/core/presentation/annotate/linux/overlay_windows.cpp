// The overlay's three X windows, all override-redirect children of the
// root: how they are made (ARGB when a compositing manager runs, else
// opaque and shaped to the ink; the drawing window lets every click pass),
// how a composed layer is put on the drawing window, how each is shown and
// kept under the presenter's topmost windows, and how the palette is
// painted with cairo and pango.
#include "presentation/annotate/linux/overlay_windows.h"

#include <cmath>
#include <cstring>
#include <string>

#include "capture/linux/x11_display.h"
#include "presentation/annotate/overlay.h"

// Xlib last: its macro None clashes with DrawingTool::None.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#undef None

namespace telvo::presentation::annotate::x11 {

bool compositing(Display* d) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != 0;
}

namespace {

void name_window(Display* d, Window w, const char* class_name, const char* title) {
  XClassHint hint{const_cast<char*>(class_name), const_cast<char*>(class_name)};
  XSetClassHint(d, w, &hint);
  XStoreName(d, w, title);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, w, &hints);
}

// Clicks pass through the drawing window everywhere.
void click_through(Display* d, Window w) { XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, 0); }

void select_pointer(Display* d, Window w) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XISetMask(bits, XI_Motion);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, w, &mask, 1);
}

}  // namespace

common::Result<std::unique_ptr<OverlayWindows>> OverlayWindows::create(Display* d, const stage::StageRect& stage,
                                                                       double scale) {
  std::unique_ptr<OverlayWindows> w(new OverlayWindows(d, stage));
  capture::x11::ErrorTrap trap(d);
  w->scale_ = scale;
  w->layout_ = palette_layout(scale);
  const Window root = DefaultRootWindow(d);
  XVisualInfo info{};
  w->argb_ = compositing(d) && XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info) != 0;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  unsigned long mask = CWOverrideRedirect;
  if (w->argb_) {
    w->visual_ = info.visual;
    w->depth_ = 32;
    w->colormap_ = XCreateColormap(d, root, info.visual, AllocNone);
    a.colormap = w->colormap_;
    a.background_pixel = 0;
    a.border_pixel = 0;
    mask |= CWColormap | CWBackPixel | CWBorderPixel;
  } else {
    w->visual_ = DefaultVisual(d, DefaultScreen(d));
    w->depth_ = DefaultDepth(d, DefaultScreen(d));
    a.background_pixmap = 0;
    mask |= CWBackPixmap;
    w->opaque_.assign(std::size_t(stage.width) * stage.height, 0);
  }
  a.event_mask = ExposureMask;
  mask |= CWEventMask;
  w->drawing_ = XCreateWindow(d, root, stage.x, stage.y, stage.width, stage.height, 0, w->depth_, InputOutput,
                              static_cast<Visual*>(w->visual_), mask, &a);
  name_window(d, w->drawing_, kOverlayClass, kOverlayTitle);
  click_through(d, w->drawing_);
  // Nothing shows until there is ink.
  if (!w->argb_) XShapeCombineRectangles(d, w->drawing_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, 0);
  w->gc_ = XCreateGC(d, w->drawing_, 0, nullptr);

  XSetWindowAttributes in{};
  in.override_redirect = True;
  in.cursor = XCreateFontCursor(d, XC_crosshair);
  w->input_ = XCreateWindow(d, root, stage.x, stage.y, stage.width, stage.height, 0, 0, InputOnly, CopyFromParent,
                            CWOverrideRedirect | CWCursor, &in);
  XFreeCursor(d, in.cursor);
  name_window(d, w->input_, kOverlayClass, kOverlayTitle);
  select_pointer(d, w->input_);

  XSetWindowAttributes pa{};
  pa.override_redirect = True;
  pa.background_pixel = 0x13223D;  // red 0x13, green 0x22, blue 0x3D
  pa.event_mask = ExposureMask | ButtonPressMask;
  const int px = stage.x + (static_cast<int>(stage.width) - w->layout_.width) / 2;
  const int py = stage.y + static_cast<int>(std::lround(58 * scale));
  w->palette_ = XCreateWindow(d, root, px, py, static_cast<unsigned>(w->layout_.width),
                              static_cast<unsigned>(w->layout_.height), 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &pa);
  name_window(d, w->palette_, kPaletteClass, kPaletteTitle);
  // Grabs of this program never see the palette.
  stage::exclude_from_capture(w->palette_);
  // The presenter's controls stay above the overlay.
  for (Window made : {w->drawing_, w->input_, w->palette_}) stage::register_overlay_window(made);
  if (trap.sync() != 0) return common::fail("Cannot create the drawing windows", common::Error(trap.text()));
  return w;
}

OverlayWindows::~OverlayWindows() {
  for (Window w : {palette_, input_, drawing_}) stage::forget_window(w);
  if (gc_ != nullptr) XFreeGC(d_, gc_);
  for (Window w : {palette_, input_, drawing_}) {
    if (w != 0) XDestroyWindow(d_, w);
  }
  if (colormap_ != 0) XFreeColormap(d_, colormap_);
  XSync(d_, False);
}

void OverlayWindows::put(const Layer& composed, const Rect& area) {
  if (area.empty()) return;
  const int width = composed.width();
  const std::uint32_t* source = composed.data();
  if (!argb_) {
    // Opaque: the colour without its alpha.
    for (int y = area.y0; y < area.y1; ++y) {
      for (int x = area.x0; x < area.x1; ++x) {
        const std::uint32_t p = source[std::size_t(y) * width + x];
        const std::uint32_t a = p >> 24;
        std::uint32_t rgb = 0;
        if (a > 0) {
          const auto un = [&](int shift) { return std::min<std::uint32_t>(255, ((p >> shift) & 0xff) * 255 / a); };
          rgb = un(16) << 16 | un(8) << 8 | un(0);
        }
        opaque_[std::size_t(y) * width + x] = rgb;
      }
    }
    source = opaque_.data();
  }
  XImage* image = XCreateImage(d_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<std::uint32_t*>(source)),
                               static_cast<unsigned>(width), static_cast<unsigned>(composed.height()), 32, width * 4);
  if (image == nullptr) return;
  XPutImage(d_, drawing_, gc_, image, area.x0, area.y0, area.x0, area.y0, static_cast<unsigned>(area.x1 - area.x0),
            static_cast<unsigned>(area.y1 - area.y0));
  image->data = nullptr;  // the pixels stay ours
  XDestroyImage(image);
  if (!argb_) reshape(composed);
}

// The window's shape: every pixel that shows (alpha above 1), as row runs.
void OverlayWindows::reshape(const Layer& composed) {
  std::vector<XRectangle> runs;
  for (int y = 0; y < composed.height(); ++y) {
    const std::uint32_t* row = composed.data() + std::size_t(y) * composed.width();
    int x = 0;
    while (x < composed.width()) {
      while (x < composed.width() && (row[x] >> 24) <= 1) ++x;
      const int start = x;
      while (x < composed.width() && (row[x] >> 24) > 1) ++x;
      if (x > start) {
        runs.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
      }
    }
  }
  XShapeCombineRectangles(d_, drawing_, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                          YXBanded);
}

void OverlayWindows::keep_under_topmost() {
  XSync(d_, False);
  stage::stack_overlay_below_topmost();
}

void OverlayWindows::show_drawing(bool shown) {
  if (shown == drawing_shown_) return;
  drawing_shown_ = shown;
  if (shown) {
    XMapRaised(d_, drawing_);
    if (input_shown_) XRaiseWindow(d_, input_);
    if (palette_shown_) XRaiseWindow(d_, palette_);
    keep_under_topmost();
  } else {
    XUnmapWindow(d_, drawing_);
  }
}

void OverlayWindows::show_input(bool shown) {
  if (shown == input_shown_) return;
  input_shown_ = shown;
  if (shown) {
    XMapRaised(d_, input_);
    if (palette_shown_) XRaiseWindow(d_, palette_);
    keep_under_topmost();
  } else {
    XUnmapWindow(d_, input_);
  }
}

void OverlayWindows::show_palette(bool shown) {
  if (shown == palette_shown_) return;
  palette_shown_ = shown;
  if (shown) {
    XMapRaised(d_, palette_);
    keep_under_topmost();
  } else {
    XUnmapWindow(d_, palette_);
  }
}

void OverlayWindows::paint_palette() {
  cairo_surface_t* surface = cairo_xlib_surface_create(d_, palette_, DefaultVisual(d_, DefaultScreen(d_)),
                                                       layout_.width, layout_.height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x13 / 255.0, 0x22 / 255.0, 0x3D / 255.0);
  cairo_paint(cr);
  PangoLayout* text = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Segoe UI, Sans");
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_font_description_set_absolute_size(font, std::lround(13 * scale_) * PANGO_SCALE);
  pango_layout_set_font_description(text, font);
  for (std::size_t i = 0; i < layout_.buttons.size(); ++i) {
    const Rect& r = layout_.buttons[i];
    cairo_set_source_rgb(cr, 0.22, 0.30, 0.45);
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_fill(cr);
    pango_layout_set_text(text, kPaletteButtons[i].label, -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(text, &tw, &th);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, r.x0 + (r.x1 - r.x0 - tw) / 2, r.y0 + (r.y1 - r.y0 - th) / 2);
    pango_cairo_show_layout(cr, text);
  }
  pango_font_description_free(font);
  g_object_unref(text);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace telvo::presentation::annotate::x11
