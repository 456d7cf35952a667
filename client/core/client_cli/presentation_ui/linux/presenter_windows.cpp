// The presenter's two frameless windows over the presented screen: the
// toolbar at its top and the people-and-chat panel at the right of the work
// area, kept above other windows and the drawing overlay, without taskbar
// buttons, and with every window of their connection excluded from the
// stage's grabs. Each holds its page view in a GtkLayout,
// which clips a view larger than its window.
#include "client_cli/presentation_ui/linux/page_views.h"
#include "client_cli/presentation_ui/presenter_loop.h"
#include "client_cli/presentation_ui/windows.h"
#include "client_cli/ui/app_icon.h"
#include "presentation/stage/stage.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace telvo::presentation_ui {
namespace {

namespace stage = presentation::stage;

// Converts physical pixels to the logical units of GTK's window calls. A scale below 1 counts as
// 1, so there is no division by zero, and the result is cut toward zero: 101 pixels at scale 2
// give 50. A size of 1 at scale 2 gives 0, which is why the callers raise window sizes to at least
// 1.
int logical(std::int64_t physical, int scale) { return static_cast<int>(physical / std::max(scale, 1)); }

// Gives 0 before the window is realized and on a display that is not X11. floating_window()
// realizes its windows so that their ids exist before they are shown.
stage::WindowId xid(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  return w != nullptr && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : 0;
}

// Stands between the event loop and PresenterLoop in both directions: the loop calls event() and
// tick(), which go to the presenter, and the presenter acts on the windows through the
// PresenterSurface methods. open_presenter_windows() must fill the window and view pointers before
// the presenter is made, since the methods use them unchecked.
class GtkPresenterSurface final : public PresenterSurface, public LoopHandler {
public:
  explicit GtkPresenterSurface(EventLoop& loop) : loop_(loop) {}

  EventLoop& loop_;
  GtkWindow* toolbar = nullptr;
  GtkWindow* panel = nullptr;
  GtkWidget* toolbar_layout = nullptr;
  GtkWidget* panel_layout = nullptr;
  WebKitWebView* toolbar_view = nullptr;
  WebKitWebView* panel_view = nullptr;
  std::unique_ptr<PresenterLoop> presenter;

  // Runs after every call into the presenter, from the loop and from the delete handlers alike, so
  // that an end reached in any of them also ends loop.run().
  void after() {
    if (presenter && presenter->exit_requested()) loop_.exit();
  }
  void event(PresentationWindowEvent e) override {
    presenter->event(std::move(e));
    after();
  }
  void tick() override {
    presenter->tick();
    after();
  }

  // GTK reports logical units, while PresenterLoop compares this rectangle with the cursor in
  // physical pixels. At scale 2 a window of 320 by 34 is returned as 640 by 68.
  StageRect toolbar_rect() override {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(toolbar));
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(toolbar, &x, &y);
    gtk_window_get_size(toolbar, &w, &h);
    return {x * s, y * s, static_cast<std::uint32_t>(std::max(0, w * s)), static_cast<std::uint32_t>(std::max(0, h * s))};
  }
  double toolbar_scale() override { return gtk_widget_get_scale_factor(GTK_WIDGET(toolbar)); }
  // Both rectangles are physical. The window's is divided here and kept at 1 or more, because GTK
  // refuses to resize to zero; the view's is passed on undivided, because place_page_view()
  // divides it itself.
  void set_toolbar(const StageRect& window, const StageRect& view) override {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(toolbar));
    gtk_window_resize(toolbar, std::max(1, logical(window.width, s)), std::max(1, logical(window.height, s)));
    gtk_window_move(toolbar, logical(window.x, s), logical(window.y, s));
    place_page_view(toolbar_layout, toolbar_view, view, true);
  }
  bool panel_visible() override { return gtk_widget_get_visible(GTK_WIDGET(panel)); }
  // The order matters for the chat: the window is presented first, then the view takes the focus
  // inside it, and only then does the script focus the field. A focused field gets no keys while
  // its view or window lacks the keyboard focus.
  void show_panel(bool focus_chat) override {
    gtk_widget_show(GTK_WIDGET(panel));
    if (!focus_chat) return;
    gtk_window_present(panel);
    gtk_widget_grab_focus(GTK_WIDGET(panel_view));
    run_page_script(panel_view, kFocusChatScript);
  }
  void hide_panel() override { gtk_widget_hide(GTK_WIDGET(panel)); }
  void hide_all() override {
    gtk_widget_hide(GTK_WIDGET(toolbar));
    gtk_widget_hide(GTK_WIDGET(panel));
  }
  void make_topmost(Role role) override { stage::make_topmost(window(role)); }
  void run_script(Role role, const std::string& script) override {
    run_page_script(role == Role::Toolbar ? toolbar_view : panel_view, script);
  }
  std::pair<std::int32_t, std::int32_t> cursor() override { return stage::cursor_position(); }
  WindowHandle foreground() override { return stage::foreground_window(); }
  void bring_to_front(WindowHandle w) override {
    // The presenter may have remembered no earlier window, and then there is nothing to raise.
    if (w != 0) stage::bring_to_front(w);
  }
  WindowHandle window(Role role) override { return xid(role == Role::Toolbar ? toolbar : panel); }
};

// Returning TRUE keeps GTK from destroying the window, to which the surface still holds pointers.
// The presenter only takes note of the request, and the windows go after the loop has ended.
gboolean on_toolbar_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<GtkPresenterSurface*>(data);
  s.presenter->close_requested(Role::Toolbar);
  s.after();
  return TRUE;
}

// Closing the panel hides it, so that it can be shown again later; TRUE keeps the window and its
// page alive for that.
gboolean on_panel_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<GtkPresenterSurface*>(data);
  s.presenter->close_requested(Role::Panel);
  s.after();
  return TRUE;
}

// Makes a window without showing it and hands its layout out through `layout`, which stays
// untouched when no window is made. `takes_focus` is false for the toolbar, so that showing it
// leaves the keyboard with the presented program, and true for the panel, whose chat needs typing.
GtkWindow* floating_window(const char* title, int width, int height, bool takes_focus, GtkWidget** layout) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window == nullptr) return nullptr;
  gtk_window_set_title(window, title);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, takes_focus);
  gtk_window_set_focus_on_map(window, takes_focus);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(window, width, height);
  *layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), *layout);
  gtk_widget_show(*layout);
  // Creates the window of the display server now, while it is still hidden. Without it xid() would
  // give 0 and the exclusion from the grabs could not be set before the window first appears.
  gtk_widget_realize(GTK_WIDGET(window));
  return window;
}

}  // namespace

// Builds both windows, runs the loop until the presentation ends, and takes everything down again
// before it returns the recorder's last status. The surface lives on this stack frame and the
// signal handlers hold its address, so they must be disconnected before the return.
common::Result<presentation::recorder::RecorderStatus> open_presenter_windows(EventLoop& loop, PresenterShared& shared) {
  GtkPresenterSurface s(loop);
  const StageRect& r = shared.screen;
  // The centre of the presented screen picks the monitor, since a corner lies on the border to its
  // neighbours. A screen at x 1920 with width 1280 gives 2560.
  const std::int32_t cx = r.x + static_cast<std::int32_t>(r.width / 2);
  const std::int32_t cy = r.y + static_cast<std::int32_t>(r.height / 2);
  const StageRect work = stage::monitor_rect_at(cx, cy);

  s.toolbar = floating_window(kToolbarWindowTitle, 320, 34, false, &s.toolbar_layout);
  if (s.toolbar == nullptr) return std::unexpected(common::Error::caused_by(kToolbarWindowError, "no window was made"));
  const int st = gtk_widget_get_scale_factor(GTK_WIDGET(s.toolbar));
  s.panel = floating_window(kPanelWindowTitle, 380, 600, true, &s.panel_layout);
  if (s.panel == nullptr) {
    gtk_widget_destroy(GTK_WIDGET(s.toolbar));
    return std::unexpected(common::Error::caused_by(kPanelWindowError, "no window was made"));
  }
  // Each window has its own scale factor, and the placement needs both, so it can be worked out
  // only once both windows exist.
  const int sp = gtk_widget_get_scale_factor(GTK_WIDGET(s.panel));
  const PresenterPlacement place = presenter_placement(r, work, st, sp);
  gtk_window_move(s.toolbar, logical(place.toolbar_x, st), logical(place.toolbar_y, st));
  // Every window that GTK makes for these controls (their tooltips, the
  // pop-up of a list, menus) is painted out of the grabs, and a click on
  // one is no click on another program.
  GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(s.toolbar));
  // Null on a display that is not X11, where xid() gives 0 as well.
  Display* connection = GDK_IS_X11_DISPLAY(gdk_display) ? gdk_x11_display_get_xdisplay(gdk_display) : nullptr;
  stage::register_connection(connection, true);
  for (GtkWindow* w : {s.toolbar, s.panel}) {
    stage::exclude_from_capture(xid(w));
    stage::round_corners(xid(w));
    stage::make_topmost(xid(w));
    ui::set_app_icon(w);
  }
  // Undoes the registrations above, on the error paths and at the normal end. The id has to be
  // read before the widget is destroyed, because it goes with the window; the connection is
  // forgotten last, after its windows.
  auto close_windows = [&] {
    for (GtkWindow* w : {s.toolbar, s.panel}) {
      stage::forget_window(xid(w));
      gtk_widget_destroy(GTK_WIDGET(w));
    }
    stage::forget_connection(connection);
  };

  auto profile = open_profile();
  if (!profile) {
    close_windows();
    return std::unexpected(profile.error().context(kPageViewError));
  }
  const Mode mode = shared.broadcast ? Mode::Presenter : Mode::Recorder;
  // The toolbar's view gets its full size at once, while the panel's starts at 1 by 1 and is sized
  // further down. When the toolbar's view fails, the panel's is not tried and takes over the same
  // error, so one check covers both.
  auto toolbar = page_html(s.toolbar_layout, *profile, loop.proxy(), Role::Toolbar, mode,
                           {0, 0, place.toolbar_view_width, place.toolbar_view_height}, kToolbarBackground);
  auto panel = toolbar ? page_html(s.panel_layout, *profile, loop.proxy(), Role::Panel, mode, {0, 0, 1, 1},
                                   kPanelBackground)
                       : common::Result<WebKitWebView*>(std::unexpected(toolbar.error()));
  // Drops this function's own reference, whether or not the views were made; a view keeps its
  // context alive by a reference of its own.
  g_object_unref(*profile);
  if (!toolbar || !panel) {
    close_windows();
    return std::unexpected(toolbar ? panel.error() : toolbar.error());
  }
  s.toolbar_view = *toolbar;
  s.panel_view = *panel;

  // The panel is sized and placed while hidden and is not shown here. It appears when the
  // presenter calls show_panel(), already in its place.
  gtk_window_resize(s.panel, std::max(1, logical(place.panel.width, sp)), std::max(1, logical(place.panel.height, sp)));
  gtk_window_move(s.panel, logical(place.panel.x, sp), logical(place.panel.y, sp));
  place_page_view(s.panel_layout, s.panel_view, {0, 0, std::max(1u, place.panel.width), place.panel.height}, true);
  gtk_widget_show(GTK_WIDGET(s.toolbar));

  // Made after the views, since its ticks run scripts in them, and before the handlers are
  // connected, since they use it without a check.
  s.presenter = std::make_unique<PresenterLoop>(s, shared, PresenterLoop::Options{});
  g_signal_connect(s.toolbar, "delete-event", G_CALLBACK(on_toolbar_delete), &s);
  g_signal_connect(s.panel, "delete-event", G_CALLBACK(on_panel_delete), &s);

  loop.run(s, kPresenterWake);

  // Disconnected before anything is destroyed, so that no delete event can reach the presenter
  // during the teardown.
  g_signal_handlers_disconnect_by_data(s.toolbar, &s);
  g_signal_handlers_disconnect_by_data(s.panel, &s);
  // Empty when the loop ended before the presenter had stopped the recorder.
  std::optional<presentation::recorder::RecorderStatus> result = s.presenter->final_status();
  gtk_widget_destroy(GTK_WIDGET(s.toolbar_view));
  gtk_widget_destroy(GTK_WIDGET(s.panel_view));
  close_windows();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Comes after the views are destroyed and the pending GTK events are worked off, so that what
  // they still write to the profile is covered as far as possible.
  narrow_profile();
  // The loop can end for another reason than the presenter's own end; the recorder is then stopped
  // here, so the caller gets a final status in either case.
  if (!result) result = shared.recorder->stop();
  return *result;
}

}  // namespace telvo::presentation_ui
