// The attendee window: a maximized GTK window whose client area shows the
// presenter's picture letterboxed, with the toolbar and panel page views in
// a GtkFixed over it.
#include "client_cli/launcher/desktop.h"
#include "client_cli/presentation_ui/linux/page_views.h"
#include "client_cli/presentation_ui/watch_loop.h"
#include "client_cli/presentation_ui/window_layout.h"
#include "client_cli/presentation_ui/windows.h"
#include "client_cli/ui/app_icon.h"
#include "presentation/stage/linux/paint.h"
#include "presentation/stage/stage.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <thread>

namespace telvo::presentation_ui {
namespace {

// Connects three parties: the event loop, which calls event() and tick(); WatchLoop, which decides
// and calls back through the WatchSurface methods; and the GTK signal handlers below, which get
// this object as their data. `text` passes from paint() to on_draw(), and `iconified` from
// on_state() to minimized().
class GtkWatchSurface final : public WatchSurface, public LoopHandler {
public:
  explicit GtkWatchSurface(EventLoop& loop) : loop_(loop) {}

  EventLoop& loop_;
  GtkWindow* window = nullptr;
  GtkWidget* fixed = nullptr;
  WebKitWebView* toolbar = nullptr;
  WebKitWebView* panel = nullptr;
  std::unique_ptr<WatchLoop> watch;
  std::string text;
  bool iconified = false;

  // Follows calls into WatchLoop, so that an exit it asks for ends loop.run() without waiting for
  // the next tick.
  void after() {
    if (watch && watch->exit_requested()) loop_.exit();
  }
  void event(PresentationWindowEvent e) override {
    watch->event(std::move(e));
    after();
  }
  void tick() override {
    watch->tick();
    after();
  }

  double scale() override { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }
  // GTK's allocation is in logical units and is multiplied back to physical pixels: 1280 by 720 at
  // scale 2 gives 2560 by 1440.
  std::pair<std::uint32_t, std::uint32_t> client_size() override {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_width(GTK_WIDGET(window)) * s)),
            static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_height(GTK_WIDGET(window)) * s))};
  }
  // Stays at 0, 0 while the window has no GdkWindow yet, which is so until it is realized.
  std::pair<std::int32_t, std::int32_t> client_origin() override {
    int x = 0, y = 0;
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_origin(w, &x, &y);
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {x * s, y * s};
  }
  std::pair<std::int32_t, std::int32_t> cursor() override { return presentation::stage::cursor_position(); }
  bool minimized() override { return iconified; }
  void place_view(Role role, const StageRect& bounds, bool visible) override {
    place_page_view(fixed, role == Role::Toolbar ? toolbar : panel, bounds, visible);
  }
  void run_script(Role role, const std::string& script) override {
    run_page_script(role == Role::Toolbar ? toolbar : panel, script);
  }
  void focus_chat() override {
    gtk_widget_grab_focus(GTK_WIDGET(panel));
    run_page_script(panel, kFocusChatScript);
  }
  void set_title(const std::string& title) override { gtk_window_set_title(window, title.c_str()); }
  void set_fullscreen(bool on) override {
    if (on) gtk_window_fullscreen(window);
    else gtk_window_unfullscreen(window);
  }
  // Draws nothing itself: it keeps the overlay text and asks GTK for a redraw, and on_draw()
  // fetches the picture when that comes. Several calls before one redraw merge, and the last text
  // wins.
  void paint(const std::string& overlay) override {
    text = overlay;
    gtk_widget_queue_draw(GTK_WIDGET(window));
  }
  // Runs on its own thread so that the event loop does not wait for the file manager. The path is
  // captured by value because the caller's may be gone by then, and the result is dropped.
  void reveal_file(const std::filesystem::path& path) override {
    std::thread([path] { (void)launcher::reveal_file(path); }).detach();
  }
};

// Painted in physical pixels (the window's scale undone), where the
// pictures are decoded at the size they take, so they are copied 1:1; the
// caption's sizes are given at the window's scale, so they look the same
// at every scale.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto& s = *static_cast<GtkWatchSurface*>(data);
  if (!s.watch) return FALSE;
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  // The area is physical and the context is scaled by the inverse, so both agree: a width of 960
  // at scale 2 gives an area of 1920, drawn at a factor of 0.5 over the same 960 logical units.
  const StageRect area{0, 0, static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_width(widget) * scale)),
                       static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_height(widget) * scale))};
  cairo_save(cr);
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  presentation::stage::paint_letterboxed(cr, area, s.watch->take_picture(), s.text, scale);
  cairo_restore(cr);
  return FALSE;  // the page views are drawn over the picture
}

// Connected to run after the window's default handler, which offers the key to the focused widget
// first. A key handled there does not arrive here. Keys that are not listed return FALSE and stay
// available to others.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& s = *static_cast<GtkWatchSurface*>(data);
  std::optional<WatchKey> key;
  switch (event->keyval) {
    case GDK_KEY_m:
    case GDK_KEY_M: key = WatchKey::M; break;
    case GDK_KEY_Down: key = WatchKey::Down; break;
    case GDK_KEY_Up: key = WatchKey::Up; break;
    case GDK_KEY_Escape: key = WatchKey::Escape; break;
    case GDK_KEY_F11: key = WatchKey::F11; break;
    default: return FALSE;
  }
  // Once the loop is ending, a known key is swallowed without reaching WatchLoop.
  if (s.loop_.exiting()) return TRUE;
  s.watch->key(*key);
  s.after();
  return TRUE;
}

// TRUE keeps GTK from destroying the window at once, since the surface and the page views are
// still in use.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<GtkWatchSurface*>(data);
  s.watch->close_requested();
  s.after();
  return TRUE;  // closed by the loop's end
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& s = *static_cast<GtkWatchSurface*>(data);
  // The new state is a set of flags, so only the iconified bit is tested. It is stored even while
  // the loop is ending, whereas WatchLoop is told of the change only before that.
  s.iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!s.loop_.exiting()) {
    s.watch->resized();
    s.after();
  }
  return FALSE;
}

// Does not call after(), unlike the other handlers; an exit asked for here takes effect at the
// next event or tick.
void on_size(GtkWidget*, GdkRectangle*, gpointer data) {
  auto& s = *static_cast<GtkWatchSurface*>(data);
  if (s.watch && !s.loop_.exiting()) s.watch->resized();
}

}  // namespace

// Builds the window, runs the loop until the attendee leaves or the session ends, and destroys
// everything before it returns. The surface is a local whose address the signal handlers hold, so
// they are disconnected on the way out.
common::Result<void> open_watch_window(EventLoop& loop, presentation::watch::WatchHandle& session,
                                       std::optional<std::filesystem::path> record_dir) {
  GtkWatchSurface s(loop);
  s.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (s.window == nullptr) return std::unexpected(common::Error::caused_by(kWatchWindowError, "no window was made"));
  gtk_window_set_title(s.window, kWatchWindowTitle);
  // Maximised below; where no window manager maximises it the window keeps
  // its first size, which therefore never exceeds the work area it opens in.
  int x = 0, y = 0;
  gtk_window_get_position(s.window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
  // The position is logical and the monitor lookup takes physical pixels, hence the
  // multiplication.
  const WindowSize size = attendee_window_size(presentation::stage::monitor_rect_at(x * scale, y * scale), scale);
  gtk_window_set_default_size(s.window, static_cast<int>(size.width), static_cast<int>(size.height));
  GdkGeometry hints{};
  // The minimum is in logical units: at scale 2 it stands for 1440 by 840 physical pixels.
  hints.min_width = 720;
  hints.min_height = 420;
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Without this GTK would paint the theme's background after on_draw() has run and cover the
  // picture.
  gtk_widget_set_app_paintable(GTK_WIDGET(s.window), TRUE);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ui::set_app_icon(s.window);
  s.fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(s.window), s.fixed);

  auto profile = open_profile();
  if (!profile) {
    // No signal is connected yet, so destroying the window is all the cleanup there is.
    gtk_widget_destroy(GTK_WIDGET(s.window));
    return std::unexpected(profile.error().context(kPageViewError));
  }
  // Both views start at 1 by 1, because their real bounds come later from WatchLoop through
  // place_view().
  const StageRect tiny{0, 0, 1, 1};
  auto toolbar = page_html(s.fixed, *profile, loop.proxy(), Role::Toolbar, Mode::Attendee, tiny, kToolbarBackground);
  // Both page views in one web process.
  auto panel = toolbar ? page_html(s.fixed, *profile, loop.proxy(), Role::Panel, Mode::Attendee, tiny, kPanelBackground,
                                   *toolbar)
                       : common::Result<WebKitWebView*>(std::unexpected(toolbar.error()));
  g_object_unref(*profile);
  // Destroying the window also destroys a toolbar view that was already made, since it is a child
  // of `fixed`.
  if (!toolbar || !panel) {
    gtk_widget_destroy(GTK_WIDGET(s.window));
    return std::unexpected(toolbar ? panel.error() : toolbar.error());
  }
  s.toolbar = *toolbar;
  s.panel = *panel;

  WatchLoop::Options options;
  options.record_dir = std::move(record_dir);
  // Made once both view pointers are set, because it drives them, and before the signals are
  // connected, because the key and delete handlers use it without a check.
  s.watch = std::make_unique<WatchLoop>(s, session, std::move(options));
  g_signal_connect(s.window, "draw", G_CALLBACK(on_draw), &s);
  g_signal_connect_after(s.window, "key-press-event", G_CALLBACK(on_key), &s);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_state), &s);
  g_signal_connect(s.window, "size-allocate", G_CALLBACK(on_size), &s);

  gtk_widget_show_all(GTK_WIDGET(s.window));
  // Showing the window with all its children has shown the page views too. They are hidden again
  // here until WatchLoop places them.
  place_page_view(s.fixed, s.toolbar, tiny, false);
  place_page_view(s.fixed, s.panel, tiny, false);
  gtk_window_maximize(s.window);

  loop.run(s, kWatchWake);

  // Destroying a window can still emit signals, so the handlers go first; otherwise they would run
  // on a surface that is being taken down.
  g_signal_handlers_disconnect_by_data(s.window, &s);
  gtk_widget_destroy(GTK_WIDGET(s.toolbar));
  gtk_widget_destroy(GTK_WIDGET(s.panel));
  gtk_widget_destroy(GTK_WIDGET(s.window));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Runs after the pending events are worked off, when the destroyed views are gone.
  narrow_profile();
  return {};
}

}  // namespace telvo::presentation_ui
