// The preview as an X window: managed (so that the window manager keeps it
// above others), without decorations, never given the input focus, moved by
// dragging, repainted with cairo from the camera's newest picture.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "capture/linux/x11_display.h"
#include "presentation/camera/preview.h"

namespace telvo::presentation::camera {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPass = std::chrono::milliseconds(15);
constexpr auto kRepaint = std::chrono::milliseconds(40);

void set_atoms(Display* d, Window w, const char* property, std::initializer_list<const char*> names) {
  std::vector<Atom> atoms;
  for (const char* name : names) atoms.push_back(XInternAtom(d, name, False));
  XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

Window create_window(Display* d, const PreviewPlacement& p) {
  const Window root = DefaultRootWindow(d);
  XSetWindowAttributes a{};
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | StructureNotifyMask;
  a.background_pixmap = None;
  a.cursor = XCreateFontCursor(d, XC_fleur);
  const Window w = XCreateWindow(d, root, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                                 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWEventMask | CWBackPixmap | CWCursor, &a);
  XFreeCursor(d, a.cursor);
  XClassHint class_hint{const_cast<char*>(kPreviewClass), const_cast<char*>(kPreviewClass)};
  XSetClassHint(d, w, &class_hint);
  XStoreName(d, w, kPreviewTitle);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(kPreviewTitle),
                  static_cast<int>(std::strlen(kPreviewTitle)));
  // Never the input focus.
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, w, &hints);
  // Placed where asked, not by the window manager.
  XSizeHints size{};
  size.flags = USPosition | USSize | PPosition | PSize;
  size.x = p.x;
  size.y = p.y;
  size.width = p.width;
  size.height = p.height;
  XSetWMNormalHints(d, w, &size);
  // No decorations (the Motif hints every window manager reads).
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  set_atoms(d, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
  set_atoms(d, w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
  const long user_time = 0;  // mapped without being activated
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&user_time), 1);
  return w;
}

// The white 2-pixel frame and the newest picture scaled into it.
void paint(Display* d, Window w, int width, int height, FrameSlot* slot) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0) return;
  cairo_surface_t* surface = cairo_xlib_surface_create(d, w, attributes.visual, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, width, 2);
  cairo_rectangle(cr, 0, height - 2, width, 2);
  cairo_rectangle(cr, 0, 0, 2, height);
  cairo_rectangle(cr, width - 2, 0, 2, height);
  cairo_fill(cr);
  if (slot != nullptr && width > 4 && height > 4) {
    std::lock_guard lock(slot->mutex);
    if (slot->frame && !slot->frame->pixels.empty()) {
      CameraFrame& f = *slot->frame;
      cairo_surface_t* picture = cairo_image_surface_create_for_data(
          f.pixels.data(), CAIRO_FORMAT_RGB24, static_cast<int>(f.width), static_cast<int>(f.height),
          static_cast<int>(f.width * 4));
      cairo_save(cr);
      cairo_rectangle(cr, 2, 2, width - 4, height - 4);
      cairo_clip(cr);
      cairo_translate(cr, 2, 2);
      cairo_scale(cr, double(width - 4) / f.width, double(height - 4) / f.height);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_flush(surface);
      cairo_surface_destroy(picture);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

struct Drag {
  bool active = false;
  int pointer_x = 0, pointer_y = 0;
  int window_x = 0, window_y = 0;
};

}  // namespace

common::Result<void> run_camera_window(const std::string& choice, Corner corner, const stage::StageRect& stage,
                                       CameraWindowFlags& flags, std::shared_ptr<const CameraSystem> system) {
  auto display = capture::x11::open_display();
  if (!display) return std::unexpected(display.error().error());
  Display* d = display->get();
  const PreviewPlacement placed = place_preview(stage, corner);
  PreviewPlacement now = placed;
  const Window w = create_window(d, placed);
  XFlush(d);
  // A click on the preview is this process's, not another program's.
  stage::register_connection(d, false);

  std::optional<CameraCapture> camera;
  bool sized = false, shown = false;
  Drag drag;
  auto next_paint = Clock::now();
  while (!flags.stop.load() && !capture::x11::connection_lost(d)) {
    bool expose = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose && e.xexpose.count == 0) expose = true;
      if (e.type == ButtonPress && e.xbutton.button == Button1) {
        drag = {true, e.xbutton.x_root, e.xbutton.y_root, now.x, now.y};
      } else if (e.type == ButtonRelease && e.xbutton.button == Button1) {
        drag.active = false;
      } else if (e.type == MotionNotify && drag.active) {
        now.x = drag.window_x + e.xmotion.x_root - drag.pointer_x;
        now.y = drag.window_y + e.xmotion.y_root - drag.pointer_y;
        XMoveWindow(d, w, now.x, now.y);
      }
    }
    const bool show = flags.show.load();
    if (show && !camera) {
      camera.emplace(start_camera(choice, system));
      sized = false;
    } else if (!show && camera) {
      camera.reset();
      std::lock_guard lock(flags.problem.mutex);
      flags.problem.text.reset();
    }
    bool has_picture = false;
    if (camera) {
      if (auto problem = camera->problem()) {
        std::lock_guard lock(flags.problem.mutex);
        flags.problem.text = std::move(problem);
      }
      std::uint32_t fw = 0, fh = 0;
      {
        std::lock_guard lock(camera->frame_slot()->mutex);
        if (camera->frame_slot()->frame) {
          has_picture = true;
          fw = camera->frame_slot()->frame->width;
          fh = camera->frame_slot()->frame->height;
        }
      }
      if (!sized && has_picture) {
        // The aspect is taken once per camera, and the window goes back to
        // its corner, wherever it was dragged before.
        now = reshape_preview(placed, stage, corner, fw, fh);
        XMoveResizeWindow(d, w, now.x, now.y, static_cast<unsigned>(now.width), static_cast<unsigned>(now.height));
        sized = true;
      }
    }
    if (show && camera) {
      if (has_picture != shown) {
        if (has_picture) {
          XMapRaised(d, w);
          // Above the drawing overlay too, with or without a window manager.
          XSync(d, False);
          stage::make_topmost(w);
        } else {
          XUnmapWindow(d, w);
        }
        shown = has_picture;
      }
    } else if (shown) {
      XUnmapWindow(d, w);
      shown = false;
    }
    if (shown && (expose || Clock::now() >= next_paint)) {
      paint(d, w, now.width, now.height, camera ? camera->frame_slot().get() : nullptr);
      next_paint = Clock::now() + kRepaint;
    }
    XFlush(d);
    std::this_thread::sleep_for(kPass);
  }
  stage::forget_window(w);
  stage::forget_connection(d);
  XDestroyWindow(d, w);
  XSync(d, False);
  camera.reset();
  return {};
}

}  // namespace telvo::presentation::camera
