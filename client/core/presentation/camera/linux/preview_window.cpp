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

// Moving the window with the pointer while button 1 is held.
struct Drag {
  bool active = false;
  int pointer_x = 0, pointer_y = 0;
  int window_x = 0, window_y = 0;
};

// The X side of the preview: its place, the drag, whether it is mapped and
// when it is painted next.
struct PreviewWindow {
  PreviewWindow(Display* display, Window window, const PreviewPlacement& at) : d(display), w(window), now(at) {}

  Display* d = nullptr;
  Window w = 0;
  PreviewPlacement now;
  Drag drag;
  bool shown = false;
  Clock::time_point next_paint = Clock::now();

  // Handles every queued event: a drag moves the window. True when an
  // expose asks for a repaint.
  bool read_events() {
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
    return expose;
  }

  void move_resize(const PreviewPlacement& to) {
    now = to;
    XMoveResizeWindow(d, w, now.x, now.y, static_cast<unsigned>(now.width), static_cast<unsigned>(now.height));
  }

  // Maps or unmaps the window when `wanted` differs from what it is.
  void show(bool wanted) {
    if (wanted == shown) return;
    if (wanted) {
      XMapRaised(d, w);
      // Above the drawing overlay too, with or without a window manager.
      XSync(d, False);
      stage::make_topmost(w);
    } else {
      XUnmapWindow(d, w);
    }
    shown = wanted;
  }

  // Paints while shown, on an expose and every kRepaint.
  void paint_when_due(bool expose, FrameSlot* slot) {
    if (!shown || !(expose || Clock::now() >= next_paint)) return;
    paint(d, w, now.width, now.height, slot);
    next_paint = Clock::now() + kRepaint;
  }
};

// The camera while the preview is to be shown: started on show, stopped
// (its problem cleared) on hide; its problem carried to the flags and the
// size of its newest picture read on each pass.
struct PreviewCamera {
  PreviewCamera(const std::string& camera_choice, std::shared_ptr<const CameraSystem> cameras,
                CameraWindowFlags& window_flags)
      : choice(camera_choice), system(std::move(cameras)), flags(window_flags) {}

  const std::string& choice;
  std::shared_ptr<const CameraSystem> system;
  CameraWindowFlags& flags;
  std::optional<CameraCapture> camera;
  // Whether the window took this camera's aspect already.
  bool sized = false;

  void follow(bool show) {
    if (show && !camera) {
      camera.emplace(start_camera(choice, system));
      sized = false;
    } else if (!show && camera) {
      camera.reset();
      std::lock_guard lock(flags.problem.mutex);
      flags.problem.text.reset();
    }
  }

  struct Size {
    std::uint32_t width = 0, height = 0;
  };
  // The size of the newest picture, none before the first one; the
  // camera's problem goes to the flags first.
  std::optional<Size> poll() {
    if (auto problem = camera->problem()) {
      std::lock_guard lock(flags.problem.mutex);
      flags.problem.text = std::move(problem);
    }
    std::lock_guard lock(camera->frame_slot()->mutex);
    const auto& frame = camera->frame_slot()->frame;
    if (!frame) return std::nullopt;
    return Size{frame->width, frame->height};
  }

  FrameSlot* slot() const { return camera ? camera->frame_slot().get() : nullptr; }
};

}  // namespace

common::Result<void> run_camera_window(const std::string& choice, Corner corner, const stage::StageRect& stage,
                                       CameraWindowFlags& flags, std::shared_ptr<const CameraSystem> system) {
  auto display = capture::x11::open_display();
  if (!display) return std::unexpected(display.error().error());
  Display* d = display->get();
  const PreviewPlacement placed = place_preview(stage, corner);
  PreviewWindow window(d, create_window(d, placed), placed);
  XFlush(d);
  // A click on the preview is this process's, not another program's.
  stage::register_connection(d, false);

  PreviewCamera camera(choice, std::move(system), flags);
  while (!flags.stop.load() && !capture::x11::connection_lost(d)) {
    const bool expose = window.read_events();
    const bool show = flags.show.load();
    camera.follow(show);
    bool has_picture = false;
    if (camera.camera) {
      const auto size = camera.poll();
      has_picture = size.has_value();
      if (!camera.sized && has_picture) {
        // The aspect is taken once per camera, and the window goes back to
        // its corner, wherever it was dragged before.
        window.move_resize(reshape_preview(placed, stage, corner, size->width, size->height));
        camera.sized = true;
      }
    }
    window.show(show && camera.camera && has_picture);
    window.paint_when_due(expose, camera.slot());
    XFlush(d);
    std::this_thread::sleep_for(kPass);
  }
  stage::forget_window(window.w);
  stage::forget_connection(d);
  XDestroyWindow(d, window.w);
  XSync(d, False);
  camera.camera.reset();
  return {};
}

}  // namespace telvo::presentation::camera
