// The viewer window with GTK 3: a GtkWindow holding a GtkMenuBar over a
// GtkDrawingArea that paints one cairo image surface. Keys are taken on the
// window before GTK's own handling (so system keys such as F10 and Alt
// combinations reach the Host) and the keyboard is grabbed through GDK while
// the window is active.
#include "client_cli/viewer/window.h"
#include "client_cli/ui/file_chooser.h"

#include "client_cli/ui/app_icon.h"

#include "capture/linux/x11_display.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace telvo::viewer_window {

namespace {

// X events read from the toolkit's connection so far (the completions of
// the toolkit's own shared-memory drawing left out), and those of them that
// can move the pointer or change what lies under it (property changes left
// out too). The pointer and the window change only with an event, so a
// count that has not moved means that nothing the viewer samples has
// changed either.
std::uint64_t g_window_events = 0;
std::uint64_t g_pointer_events = 0;
int g_shm_completion = -1;

GdkFilterReturn count_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const int type = static_cast<XEvent*>(native)->type;
  if (type == g_shm_completion) return GDK_FILTER_CONTINUE;
  ++g_window_events;
  if (type != PropertyNotify) ++g_pointer_events;
  return GDK_FILTER_CONTINUE;
}

bool ensure_gtk() {
  static const bool ok = [] {
    if (gtk_init_check(nullptr, nullptr) == FALSE) return false;
    gdk_window_add_filter(nullptr, count_x_event, nullptr);
    // The toolkit's X connection is under the capture layer's guard: a lost
    // X server closes the window instead of ending the process.
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      Display* x = gdk_x11_display_get_xdisplay(display);
      capture::x11::guard_display(x);
      int opcode = 0, event = 0, error = 0;
      if (XQueryExtension(x, "MIT-SHM", &opcode, &event, &error)) g_shm_completion = event;  // ShmCompletion
    }
    return true;
  }();
  return ok;
}

// Whether the X server of the toolkit's display has gone away.
bool display_lost() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) &&
         capture::x11::connection_lost(gdk_x11_display_get_xdisplay(display));
}

GdkMonitor* primary_monitor() {
  if (!ensure_gtk()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// A picture in memory shared with the X server: drawn into as a cairo image
// and put on the window straight from there, without a copy through the
// connection. Made only for a 24-bit true-colour window whose pixels are laid
// out like cairo's; absent otherwise, or when the server cannot reach our
// memory.
class ShmPicture {
public:
  static std::unique_ptr<ShmPicture> create(GdkWindow* window, Size size) {
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(gdk_display) || !GDK_IS_X11_WINDOW(window)) return nullptr;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    GdkVisual* gdk_visual = gdk_window_get_visual(window);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(gdk_visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(gdk_visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(gdk_visual, &blue, nullptr, nullptr);
    if (XShmQueryExtension(display) == False || gdk_visual_get_depth(gdk_visual) != 24 || red != 0xFF0000 ||
        green != 0xFF00 || blue != 0xFF) {
      return nullptr;
    }
    std::unique_ptr<ShmPicture> p(new ShmPicture());
    p->display_ = display;
    p->image_ = XShmCreateImage(display, gdk_x11_visual_get_xvisual(gdk_visual), 24, ZPixmap, nullptr, &p->info_,
                                size.width, size.height);
    if (p->image_ == nullptr || p->image_->bits_per_pixel != 32 || p->image_->byte_order != LSBFirst ||
        std::endian::native != std::endian::little) {
      return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(p->image_->bytes_per_line) * size.height;
    p->info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (p->info_.shmid < 0) return nullptr;
    void* address = shmat(p->info_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(p->info_.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    p->info_.shmaddr = p->image_->data = static_cast<char*>(address);
    p->info_.readOnly = True;
    // A server on another machine cannot reach our memory (BadAccess).
    gdk_x11_display_error_trap_push(gdk_display);
    const Status ok = XShmAttach(display, &p->info_);
    p->attached_ = ok != False && gdk_x11_display_error_trap_pop(gdk_display) == 0;
    shmctl(p->info_.shmid, IPC_RMID, nullptr);
    if (!p->attached_) return nullptr;
    p->surface_.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(address),
                                                          CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                                          static_cast<int>(size.height), p->image_->bytes_per_line));
    if (cairo_surface_status(p->surface_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    p->gc_ = XCreateGC(display, GDK_WINDOW_XID(window), 0, nullptr);
    XSetGraphicsExposures(display, p->gc_, False);
    return p;
  }

  ~ShmPicture() {
    surface_.reset();
    if (display_ != nullptr && !display_lost()) {
      if (attached_) {
        // The server may still be reading the last put.
        XSync(display_, False);
        XShmDetach(display_, &info_);
      }
      if (gc_ != nullptr) XFreeGC(display_, gc_);
      XSync(display_, False);
    }
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
    if (image_ != nullptr) {
      image_->data = nullptr;  // the shared memory, not Xlib's
      XDestroyImage(image_);
    }
  }

  cairo_surface_t* surface() const { return surface_.get(); }

  // Before the picture is drawn into: waits for the server to have read the
  // last put, so that it never shows a half-drawn picture.
  void before_drawing() {
    if (pending_ != 0 && LastKnownRequestProcessed(display_) < pending_ && !display_lost()) XSync(display_, False);
    pending_ = 0;
  }

  // Puts a rectangle of the picture at (x, y) of the window.
  void put(Window window, int src_x, int src_y, int x, int y, int width, int height) {
    pending_ = NextRequest(display_);
    XShmPutImage(display_, window, gc_, image_, src_x, src_y, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), True);
  }

private:
  ShmPicture() = default;
  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  GC gc_ = nullptr;
  unsigned long pending_ = 0;
  std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> surface_;
};

class GtkViewerWindow final : public ViewerWindow {
public:
  GtkViewerWindow(const std::string& title, Size client) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    ui::set_app_icon(window_);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    menubar_ = gtk_menu_bar_new();
    control_item_ = gtk_menu_item_new_with_label("Control");
    files_item_ = gtk_menu_item_new_with_label("Files");
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), control_item_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), files_item_);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
    gtk_box_pack_start(GTK_BOX(box), menubar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(area_, "enter-notify-event", G_CALLBACK(on_crossing), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(on_crossing), this);
    g_signal_connect(menubar_, "deactivate", G_CALLBACK(on_menus_closed), this);

    gtk_widget_show_all(window_);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menubar_, nullptr, &menu_height);
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(client.width),
                      static_cast<int>(client.height) + menu_height);
    gtk_window_present(GTK_WINDOW(window_));
    pump();
  }

  ~GtkViewerWindow() override {
    if (regrab_source_ != 0) g_source_remove(regrab_source_);
    ungrab();
    direct_.reset();
    shown_ = nullptr;
    scaled_.reset();
    scaled_shm_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
  }

  bool is_open() const override { return open_ && !display_lost(); }
  void close() override { open_ = false; }

  Size client_size() const override {
    return {static_cast<std::uint32_t>(std::max(gtk_widget_get_allocated_width(area_), 0)),
            static_cast<std::uint32_t>(std::max(gtk_widget_get_allocated_height(area_), 0))};
  }

  std::optional<std::pair<float, float>> pointer_position() const override {
    const PointerSample& p = sample();
    if (!p.over_picture) return std::nullopt;
    return std::pair{static_cast<float>(std::floor(p.x)), static_cast<float>(std::floor(p.y))};
  }

  std::uint32_t button_bits() const override {
    // Presses seen since the last sample count too, so that a click shorter
    // than one viewer step still reaches the Host as a press and a release.
    std::uint32_t bits = std::exchange(pressed_since_sample_, 0u);
    // Clicks on a menu or outside the picture are the viewer's own.
    const PointerSample& p = sample();
    if (!p.over_picture) return 0;
    if (p.mask & GDK_BUTTON1_MASK) bits |= 1u << 0;
    if (p.mask & GDK_BUTTON3_MASK) bits |= 1u << 8;
    if (p.mask & GDK_BUTTON2_MASK) bits |= 1u << 16;
    return bits;
  }

  bool focused() const override { return open_ && gtk_window_is_active(GTK_WINDOW(window_)); }

  void present(const Pixels& pixels, Size size, std::uint32_t x, std::uint32_t y) override {
    if (size.width == 0 || size.height == 0 || pixels.size() < static_cast<std::size_t>(size.width) * size.height) {
      surface_.reset();
    } else {
      if (!surface_ || surface_size_ != size) {
        surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                                  static_cast<int>(size.height)));
        surface_size_ = size;
      }
      cairo_surface_flush(surface_.get());
      unsigned char* data = cairo_image_surface_get_data(surface_.get());
      const int stride = cairo_image_surface_get_stride(surface_.get());
      if (data != nullptr) {
        for (std::uint32_t row = 0; row < size.height; ++row) {
          std::memcpy(data + static_cast<std::size_t>(row) * stride, pixels.data() + static_cast<std::size_t>(row) * size.width,
                      static_cast<std::size_t>(size.width) * 4);
        }
      }
      cairo_surface_mark_dirty(surface_.get());
    }
    offset_x_ = x;
    offset_y_ = y;
    scaled_.reset();
    scaled_shm_.reset();
    fit_target_ = Rect{};
    shown_ = surface_.get();
    gtk_widget_queue_draw(area_);
  }

  void present_fit(const Pixels& picture, Size size, Rect target, std::span<const Rect> damage) override {
    if (size.width == 0 || size.height == 0 || target.width == 0 || target.height == 0 ||
        picture.size() < static_cast<std::size_t>(size.width) * size.height) {
      surface_.reset();
      shown_ = nullptr;
      gtk_widget_queue_draw(area_);
      return;
    }
    const Rect whole{0, 0, size.width, size.height};
    const bool scaled = target.width != size.width || target.height != size.height;
    // A shrunk or enlarged picture is scaled straight from the caller's
    // pixels (they are only read, and only during this call); the picture
    // is copied only to be shown pixel for pixel.
    const int row_bytes = static_cast<int>(size.width) * 4;
    const bool wrap = scaled && cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(size.width)) ==
                                    row_bytes;
    const bool have_source = wrap || (surface_ && surface_size_ == size);
    // A new picture size, target or mode starts again from the whole picture.
    const bool renew = !have_source || fit_size_ != size || target != fit_target_ || shown_ == nullptr ||
                       (scaled && !scaled_);
    const std::span<const Rect> changed = renew || damage.empty() ? std::span<const Rect>(&whole, 1) : damage;
    std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> wrapped;
    cairo_surface_t* source = nullptr;
    if (wrap) {
      surface_.reset();
      wrapped.reset(cairo_image_surface_create_for_data(
          reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture.data())), CAIRO_FORMAT_RGB24,
          static_cast<int>(size.width), static_cast<int>(size.height), row_bytes));
      source = wrapped.get();
    } else {
      if (!surface_ || surface_size_ != size) {
        surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                                  static_cast<int>(size.height)));
        surface_size_ = size;
      }
      copy_rects(picture, size, changed);
      source = surface_.get();
    }
    if (scaled) {
      if (!scaled_ || fit_target_.width != target.width || fit_target_.height != target.height) {
        scaled_.reset();
        GdkWindow* top = gtk_widget_get_window(window_);
        scaled_shm_ = top != nullptr && !display_lost() ? ShmPicture::create(top, {target.width, target.height})
                                                        : nullptr;
        scaled_.reset(scaled_shm_ ? cairo_surface_reference(scaled_shm_->surface())
                                  : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(target.width),
                                                               static_cast<int>(target.height)));
      }
      if (scaled_shm_) scaled_shm_->before_drawing();
    } else {
      scaled_.reset();
      scaled_shm_.reset();
    }
    fit_target_ = target;
    fit_size_ = size;
    offset_x_ = target.x;
    offset_y_ = target.y;
    const double sx = static_cast<double>(target.width) / size.width;
    const double sy = static_cast<double>(target.height) / size.height;
    cairo_t* cr = scaled ? cairo_create(scaled_.get()) : nullptr;
    std::vector<GdkRectangle> shown;
    for (const Rect& r : changed) {
      // The rectangle in target pixels, one pixel wider on each side for the
      // filter's reach.
      const int x0 = std::max(0, static_cast<int>(std::floor(r.x * sx)) - 1);
      const int y0 = std::max(0, static_cast<int>(std::floor(r.y * sy)) - 1);
      const int x1 = std::min(static_cast<int>(target.width), static_cast<int>(std::ceil((r.x + r.width) * sx)) + 1);
      const int y1 = std::min(static_cast<int>(target.height), static_cast<int>(std::ceil((r.y + r.height) * sy)) + 1);
      if (x1 <= x0 || y1 <= y0) continue;
      if (cr != nullptr) {
        cairo_save(cr);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(cr);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
      }
      shown.push_back({static_cast<int>(target.x) + x0, static_cast<int>(target.y) + y0, x1 - x0, y1 - y0});
    }
    if (cr != nullptr) {
      cairo_destroy(cr);
      cairo_surface_flush(scaled_.get());
    }
    shown_ = scaled ? scaled_.get() : surface_.get();
    if (renew) {
      gtk_widget_queue_draw(area_);
    } else {
      show_now(shown);
    }
  }

  void pump() override {
    while (!display_lost() && gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  std::optional<WakeSources> wake_sources() override {
    WakeSources w;
    // Events since the last call: the next step looks at what they changed.
    if (std::exchange(events_at_wait_, g_window_events) != g_window_events || grab_left_ || display_lost()) {
      w.ready = true;
      return w;
    }
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context) == FALSE) return std::nullopt;
    gint priority = 0;
    w.ready = g_main_context_prepare(context, &priority) != FALSE;
    std::vector<GPollFD> fds(8);
    gint timeout = -1;
    for (;;) {
      const gint n = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
      if (n <= static_cast<gint>(fds.size())) {
        fds.resize(static_cast<std::size_t>(n));
        break;
      }
      fds.resize(static_cast<std::size_t>(n));
    }
    // Nothing was polled: this only completes the round GLib expects; the
    // next pump prepares afresh.
    std::vector<GPollFD> unpolled = fds;
    for (auto& f : unpolled) f.revents = 0;
    if (g_main_context_check(context, priority, unpolled.data(), static_cast<gint>(unpolled.size())) != FALSE) {
      w.ready = true;
    }
    // (Events already read from the connection into Xlib's queue, where
    // polling the descriptor does not see them, make the toolkit's event
    // source ready in the prepare above.)
    g_main_context_release(context);
    for (const GPollFD& f : fds) {
      // Only readable descriptors are waited on; anything else steps on.
      if ((f.events & ~(G_IO_IN | G_IO_PRI | G_IO_ERR | G_IO_HUP)) != 0) w.ready = true;
      if (f.fd >= 0 && (f.events & (G_IO_IN | G_IO_PRI)) != 0) w.read_fds.push_back(f.fd);
    }
    if (timeout == 0) w.ready = true;
    if (timeout > 0) w.due_in = std::chrono::milliseconds(timeout);
    return w;
  }

  void set_control_menu(std::span<const lib::MenuItem> items) override { set_menu(control_item_, items); }
  void set_files_menu(std::span<const lib::MenuItem> items) override { set_menu(files_item_, items); }

  std::optional<std::uint32_t> take_menu_choice() override { return std::exchange(chosen_, std::nullopt); }

  bool fullscreen() const override { return fullscreen_; }
  void toggle_fullscreen() override {
    if (!fullscreen_) {
      gtk_widget_hide(menubar_);
      GdkWindow* gdk = gtk_widget_get_window(window_);
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      int index = 0;
      for (int i = 0; monitor != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      }
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(window_), gtk_widget_get_screen(window_), index);
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
      gtk_widget_show(menubar_);
    }
    fullscreen_ = !fullscreen_;
  }

  std::vector<keyboard_capture::KeyRecord> drain_keys() override { return keys_.drain(); }
  std::pair<float, float> take_wheel() override {
    return {std::exchange(wheel_x_, 0.0f), std::exchange(wheel_y_, 0.0f)};
  }

  void message_box(const std::string& title, const std::string& text) override {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                          "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    run_dialog(d);
  }

  bool ask_yes_no(const std::string& title, const std::string& text) override {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    return run_dialog(d) == GTK_RESPONSE_YES;
  }

  std::optional<std::filesystem::path> choose_file(const std::string& title) override {
    return choose(title, false, "_Open");
  }
  std::optional<std::filesystem::path> choose_folder(const std::string& title) override {
    return choose(title, true, "_Select");
  }

private:
  // The pointer as the step sees it: one sample between two pumps, so that
  // position and buttons agree and the X server is asked once.
  struct PointerSample {
    double x = 0;
    double y = 0;
    GdkModifierType mask{};
    // No menu is open and the pointer is over the drawing area itself, not
    // over a menu or another window that covers it.
    bool over_picture = false;
  };

  // Asks the X server only when an event came in since the last sample, or
  // while another client's grab has taken the pointer from the drawing area
  // (it moves then without telling this window).
  const PointerSample& sample() const {
    if (sample_ && sampled_at_ == g_pointer_events && !grab_left_) return *sample_;
    sampled_at_ = g_pointer_events;
    PointerSample p;
    GdkWindow* gdk = gtk_widget_get_window(area_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(area_));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk != nullptr && pointer != nullptr) {
      gdk_window_get_device_position_double(gdk, pointer, &p.x, &p.y, &p.mask);
      const Size size = client_size();
      const bool inside = p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height;
      p.over_picture = inside && !menu_active() &&
                       gdk_device_get_window_at_position(pointer, nullptr, nullptr) == gdk;
    }
    return *(sample_ = p);
  }

  void set_menu(GtkWidget* top, std::span<const lib::MenuItem> items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w = item.id ? gtk_menu_item_new_with_label(item.caption.c_str()) : gtk_separator_menu_item_new();
      if (item.id) {
        g_object_set_data(G_OBJECT(w), "telvo-id", GUINT_TO_POINTER(*item.id));
        g_signal_connect(w, "activate", G_CALLBACK(on_menu), this);
        gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    // Replacing the submenu destroys the previous one.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  }

  gint run_dialog(GtkWidget* dialog) {
    ungrab();
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    pump();
    return response;
  }

  std::optional<std::filesystem::path> choose(const std::string& title, bool folder, const char* accept) {
    GtkWidget* d = ui::new_file_picker(title.c_str(), GTK_WINDOW(window_), folder, accept);
    ungrab();
    std::optional<std::filesystem::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        chosen = std::filesystem::path(name);
        g_free(name);
      }
    }
    gtk_widget_destroy(d);
    pump();
    return chosen;
  }

  void grab() {
    if (grabbed_) return;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    if (gdk == nullptr || seat == nullptr) return;
    grabbed_ = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr) ==
               GDK_GRAB_SUCCESS;
  }
  void ungrab() {
    if (!grabbed_) return;
    grabbed_ = false;
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_))) gdk_seat_ungrab(seat);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkViewerWindow*>(self)->open_ = false;
    return TRUE;  // the window goes with the viewer, not before
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    const auto usage = keyboard_capture::x_keycode_to_hid_usage(event->hardware_keycode);
    if (!usage) return FALSE;
    const bool pressed = event->type == GDK_KEY_PRESS;
    // Auto-repeat arrives as presses without releases: a press of a key
    // that is already down is a repeat.
    bool repeat = false;
    if (pressed) {
      repeat = !self->down_.insert(event->hardware_keycode).second;
    } else {
      self->down_.erase(event->hardware_keycode);
    }
    self->keys_.push({keyboard_capture::KeyRecord::Kind::Key, pressed, repeat, *usage});
    return TRUE;
  }

  static void on_active(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    if (gtk_window_is_active(GTK_WINDOW(self->window_))) {
      self->grab();
      return;
    }
    self->ungrab();
    self->down_.clear();
    self->wheel_x_ = 0;
    self->wheel_y_ = 0;
    self->keys_.push({keyboard_capture::KeyRecord::Kind::ReleaseAll, false, false, 0});
  }

  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    switch (event->direction) {
      case GDK_SCROLL_UP: self->wheel_y_ += 1; break;
      case GDK_SCROLL_DOWN: self->wheel_y_ -= 1; break;
      case GDK_SCROLL_LEFT: self->wheel_x_ -= 1; break;
      case GDK_SCROLL_RIGHT: self->wheel_x_ += 1; break;
      case GDK_SCROLL_SMOOTH:
        // GDK counts down and right as positive; the session counts away
        // from the user and right.
        self->wheel_x_ += static_cast<float>(event->delta_x);
        self->wheel_y_ -= static_cast<float>(event->delta_y);
        break;
    }
    return TRUE;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    if (event->button == 1) self->pressed_since_sample_ |= 1u << 0;
    if (event->button == 3) self->pressed_since_sample_ |= 1u << 8;
    if (event->button == 2) self->pressed_since_sample_ |= 1u << 16;
    return FALSE;
  }

  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    self->grab_left_ = event->type == GDK_LEAVE_NOTIFY && event->mode == GDK_CROSSING_GRAB;
    return FALSE;
  }

  // A menu of the bar is open (or the bar is being navigated).
  bool menu_active() const {
    if (gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menubar_)) != nullptr) return true;
    for (GtkWidget* item : {control_item_, files_item_}) {
      GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
      if (menu != nullptr && gtk_widget_get_mapped(menu)) return true;
    }
    return false;
  }

  // An open menu takes the keyboard grab and lets it go when it closes: the
  // viewer takes it again, once the menu is gone, while it has the focus.
  static void on_menus_closed(GtkMenuShell*, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    if (self->regrab_source_ == 0) self->regrab_source_ = g_idle_add(regrab_after_menu, data);
  }
  static gboolean regrab_after_menu(gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    self->regrab_source_ = 0;
    if (self->window_ != nullptr && gtk_window_is_active(GTK_WINDOW(self->window_))) {
      self->grabbed_ = false;
      self->grab();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_menu(GtkMenuItem* item, gpointer data) {
    static_cast<GtkViewerWindow*>(data)->chosen_ =
        GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "telvo-id"));
  }

  // Paints only what was invalidated (GTK clips to it): black, then the
  // shown picture pixel for pixel at its offset.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkViewerWindow*>(data);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (self->shown_ != nullptr) {
      cairo_set_source_surface(cr, self->shown_, self->offset_x_, self->offset_y_);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_paint(cr);
    }
    return TRUE;
  }

  // Puts the changed rectangles (drawing-area pixels) of the shown picture
  // on the screen at once, straight into the X window: not at the toolkit's
  // next frame (which would wake the loop once more and ask the X server
  // about the window manager on every frame) and without its double buffer
  // (an off-screen copy made and copied again for each paint). Anything in
  // the way (no window yet, not viewable, a scaled display) leaves them to
  // the toolkit's next redraw.
  void show_now(const std::vector<GdkRectangle>& rects) {
    if (rects.empty()) return;
    GdkWindow* top = gtk_widget_get_window(window_);
    GdkWindow* area = gtk_widget_get_window(area_);
    int ox = 0;
    int oy = 0;
    GdkWindow* w = area;
    for (; w != nullptr && w != top; w = gdk_window_get_parent(w)) {
      int x = 0;
      int y = 0;
      gdk_window_get_position(w, &x, &y);
      ox += x;
      oy += y;
    }
    cairo_surface_t* target = top != nullptr && w == top && shown_ != nullptr && gtk_widget_is_drawable(area_) &&
                                      gdk_window_is_viewable(area) && !display_lost()
                                  ? window_surface(top)
                                  : nullptr;
    if (target == nullptr) {
      for (const GdkRectangle& r : rects) gtk_widget_queue_draw_area(area_, r.x, r.y, r.width, r.height);
      return;
    }
    const int width = gtk_widget_get_allocated_width(area_);
    const int height = gtk_widget_get_allocated_height(area_);
    if (scaled_shm_ && shown_ == scaled_.get()) {
      const Window xid = GDK_WINDOW_XID(top);
      for (const GdkRectangle& r : rects) {
        // Within the drawing area and the picture.
        const int x0 = std::max({r.x, 0, static_cast<int>(offset_x_)});
        const int y0 = std::max({r.y, 0, static_cast<int>(offset_y_)});
        const int x1 = std::min({r.x + r.width, width, static_cast<int>(offset_x_ + fit_target_.width)});
        const int y1 = std::min({r.y + r.height, height, static_cast<int>(offset_y_ + fit_target_.height)});
        if (x1 <= x0 || y1 <= y0) continue;
        scaled_shm_->put(xid, x0 - static_cast<int>(offset_x_), y0 - static_cast<int>(offset_y_), ox + x0, oy + y0,
                         x1 - x0, y1 - y0);
      }
      gdk_display_flush(gtk_widget_get_display(window_));
      return;
    }
    cairo_t* cr = cairo_create(target);
    bool any = false;
    for (const GdkRectangle& r : rects) {
      const int x0 = std::max(r.x, 0);
      const int y0 = std::max(r.y, 0);
      const int x1 = std::min(r.x + r.width, width);
      const int y1 = std::min(r.y + r.height, height);
      if (x1 <= x0 || y1 <= y0) continue;
      cairo_rectangle(cr, ox + x0, oy + y0, x1 - x0, y1 - y0);
      any = true;
    }
    if (any) {
      cairo_clip(cr);
      cairo_set_source_surface(cr, shown_, ox + static_cast<double>(offset_x_), oy + static_cast<double>(offset_y_));
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    gdk_display_flush(gtk_widget_get_display(window_));
  }

  // A cairo surface on the toplevel's X window, made once and kept at the
  // window's size; absent off X11 or on a scaled display.
  cairo_surface_t* window_surface(GdkWindow* top) {
    GdkDisplay* display = gdk_window_get_display(top);
    if (!GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_WINDOW(top) || gdk_window_get_scale_factor(top) != 1) {
      return nullptr;
    }
    const Window xid = GDK_WINDOW_XID(top);
    const int width = gdk_window_get_width(top);
    const int height = gdk_window_get_height(top);
    if (width <= 0 || height <= 0) return nullptr;
    if (!direct_ || direct_xid_ != xid) {
      direct_.reset(cairo_xlib_surface_create(gdk_x11_display_get_xdisplay(display), xid,
                                              gdk_x11_visual_get_xvisual(gdk_window_get_visual(top)), width, height));
      direct_xid_ = xid;
      if (cairo_surface_status(direct_.get()) != CAIRO_STATUS_SUCCESS) {
        direct_.reset();
        return nullptr;
      }
    } else {
      cairo_xlib_surface_set_size(direct_.get(), width, height);
    }
    return direct_.get();
  }

  // Copies rectangles of the picture into the picture surface.
  void copy_rects(const Pixels& picture, Size size, std::span<const Rect> rects) {
    cairo_surface_flush(surface_.get());
    unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    if (data == nullptr) return;
    for (const Rect& r : rects) {
      if (r.x >= size.width || r.y >= size.height) continue;
      const std::uint32_t w = std::min(r.width, size.width - r.x);
      const std::uint32_t bottom = std::min(size.height, r.y + r.height);
      for (std::uint32_t row = r.y; row < bottom; ++row) {
        std::memcpy(data + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(r.x) * 4,
                    picture.data() + static_cast<std::size_t>(row) * size.width + r.x,
                    static_cast<std::size_t>(w) * 4);
      }
    }
    cairo_surface_mark_dirty(surface_.get());
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkWidget* control_item_ = nullptr;
  GtkWidget* files_item_ = nullptr;
  GtkWidget* area_ = nullptr;
  // The picture as given (remote size for the fitted view, window size for
  // stretch and phone), the fitted view's scaled copy, and which of the two
  // the drawing area shows.
  std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> surface_;
  Size surface_size_;
  std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> scaled_;
  // The memory of scaled_ when it is shared with the X server.
  std::unique_ptr<ShmPicture> scaled_shm_;
  Rect fit_target_;
  Size fit_size_;
  // The toplevel's X window as a cairo surface, for show_now.
  std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> direct_;
  Window direct_xid_ = 0;
  cairo_surface_t* shown_ = nullptr;
  std::uint32_t offset_x_ = 0;
  std::uint32_t offset_y_ = 0;
  bool open_ = true;
  bool fullscreen_ = false;
  bool grabbed_ = false;
  guint regrab_source_ = 0;
  std::optional<std::uint32_t> chosen_;
  keyboard_capture::KeyQueue keys_;
  std::set<guint16> down_;
  mutable std::uint32_t pressed_since_sample_ = 0;
  mutable std::optional<PointerSample> sample_;
  mutable std::uint64_t sampled_at_ = 0;
  std::uint64_t events_at_wait_ = 0;
  // The pointer left the drawing area for a grab (a menu's or another
  // client's); until it comes back it is asked for at every step.
  bool grab_left_ = false;
  float wheel_x_ = 0;
  float wheel_y_ = 0;
};

}  // namespace

common::Result<std::unique_ptr<ViewerWindow>> create_window(const std::string& title, Size client) {
  if (!ensure_gtk()) return common::fail("Cannot create viewer window: cannot open display");
  return std::unique_ptr<ViewerWindow>(new GtkViewerWindow(title, client));
}

std::optional<Size> work_area() {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  if (r.width < 1 || r.height < 1) return std::nullopt;
  return Size{static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)};
}

std::optional<Size> screen_size() {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  if (r.width < 1 || r.height < 1) return std::nullopt;
  return Size{static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)};
}

}  // namespace telvo::viewer_window
