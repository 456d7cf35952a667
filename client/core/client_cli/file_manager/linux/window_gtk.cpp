// The file window with GTK 3: LOCAL and REMOTE panes (GtkTreeView lists),
// the transfer queue, the details box and the status line, redrawn every
// 150 ms from a snapshot of the worker state. Every user action becomes an
// action for the worker; rows are dragged between the panes of this window
// only.
#include "client_cli/file_manager/file_window.h"
#include "client_cli/file_manager/process.h"
#include "client_cli/file_manager/linux/window_parts.h"
#include "client_cli/file_manager/window_text.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <functional>
#include <memory>

namespace telvo::native_windows {
namespace gtk_window {

// File icons come from the icon theme by the content type of the name.
FileManagerWindow::FileManagerWindow(FileWindowWorker w)
    : worker(std::move(w)), icons([](const std::string& extension) -> std::optional<std::string> {
      std::string name = "file." + extension;
      gboolean uncertain = FALSE;
      gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
      if (type == nullptr) return std::nullopt;
      std::optional<std::string> found;
      GIcon* icon = g_content_type_get_icon(type);
      if (icon != nullptr && G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        for (int i = 0; names != nullptr && names[i] != nullptr; ++i) {
          if (gtk_icon_theme_has_icon(theme, names[i])) {
            found = names[i];
            break;
          }
        }
      }
      if (icon != nullptr) g_object_unref(icon);
      g_free(type);
      return found;
    }) {}

namespace {

GtkWidget* glyph_button(const char* icon, const char* tooltip) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tooltip);
  gtk_widget_set_size_request(b, 36, 30);
  return b;
}

void attach_icon_list(FileManagerWindow&, GtkTreeView* view, GtkTreeViewColumn*& column) {
  GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
  column = gtk_tree_view_column_new_with_attributes("", icon, "icon-name", kIcon, nullptr);
  gtk_tree_view_column_set_fixed_width(column, 26);
  gtk_tree_view_append_column(view, column);
}

// A row the cursor moves to (End, Page Down, a click) is brought into view.
// The tree view scrolls there itself, but on a busy machine it may do so
// from row heights it has not measured yet and stop short (the cursor on
// the last row of a list that still shows its first rows, so the next page
// is never asked for). The list is looked at again every 50 ms, up to two
// seconds, until the cursor row is seen once; after that scrolling is the
// user's.
struct CursorWatch {
  GtkTreeView* view;
  int looks = 0;
};

gboolean bring_cursor_into_view(gpointer data) {
  auto* watch = static_cast<CursorWatch*>(data);
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(watch->view, &cursor, nullptr);
  if (cursor == nullptr) return G_SOURCE_REMOVE;
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  const bool shown = gtk_tree_view_get_visible_range(watch->view, &start, &end) &&
                     gtk_tree_path_compare(cursor, start) >= 0 && gtk_tree_path_compare(cursor, end) <= 0;
  if (start != nullptr) gtk_tree_path_free(start);
  if (end != nullptr) gtk_tree_path_free(end);
  if (!shown) gtk_tree_view_scroll_to_cell(watch->view, cursor, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(cursor);
  return shown || ++watch->looks >= 40 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void forget_cursor_watch(gpointer data) {
  auto* watch = static_cast<CursorWatch*>(data);
  g_object_unref(watch->view);
  delete watch;
}

void on_cursor_changed(GtkTreeView* view, gpointer) {
  auto* watch = new CursorWatch{GTK_TREE_VIEW(g_object_ref(view))};
  g_timeout_add_full(G_PRIORITY_LOW, 50, bring_cursor_into_view, watch, forget_cursor_watch);
}

GtkWidget* build_pane(FileManagerWindow& w, int side) {
  PaneControls& pane = w.panes[side];
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  pane.heading = gtk_label_new(native_manager::kConnectingText);
  gtk_label_set_xalign(GTK_LABEL(pane.heading), 0);
  gtk_widget_set_name(pane.heading, side == 0 ? "local-heading" : "remote-heading");
  gtk_box_pack_start(GTK_BOX(box), pane.heading, FALSE, FALSE, 0);

  static const char* const icons[10] = {"go-previous", "go-next", "go-up", "view-refresh", "go-jump",
                                        "edit-copy", "folder-new", "document-edit", "edit-delete",
                                        "document-properties"};
  const char* tips[10] = {"Back", "Forward", "Up", "Refresh", "Open typed folder or network path (Enter)",
                          side == 0 ? "Copy to host" : "Copy to local", "New folder", "Rename", "Delete", "Properties"};
  for (int i = 0; i < 10; ++i) {
    pane.buttons[i] = glyph_button(icons[i], tips[i]);
    g_signal_connect(pane.buttons[i], "clicked", G_CALLBACK(on_pane_button), pane_data(w, side, i));
  }
  GtkWidget* nav = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  for (int i = 0; i < 4; ++i) gtk_box_pack_start(GTK_BOX(nav), pane.buttons[i], FALSE, FALSE, 0);
  pane.locations = gtk_combo_box_text_new();
  gtk_widget_set_sensitive(pane.locations, FALSE);
  g_signal_connect(pane.locations, "changed", G_CALLBACK(on_location_changed), pane_data(w, side, 0));
  gtk_box_pack_start(GTK_BOX(nav), pane.locations, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), nav, FALSE, FALSE, 0);

  GtkWidget* address_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  pane.address = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(address_row), pane.address, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(address_row), pane.buttons[4], FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), address_row, FALSE, FALSE, 0);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  for (int i = 5; i < 10; ++i) gtk_box_pack_start(GTK_BOX(actions), pane.buttons[i], FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), actions, FALSE, FALSE, 0);

  pane.store = gtk_list_store_new(kColumnCount, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  pane.list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(pane.store));
  gtk_widget_set_name(pane.list, side == 0 ? "local-list" : "remote-list");
  GtkTreeView* view = GTK_TREE_VIEW(pane.list);
  gtk_tree_view_set_enable_search(view, FALSE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);
  attach_icon_list(w, view, pane.columns[0]);
  static const char* const titles[kListColumns] = {"", "Name", "Date modified", "Type", "Size"};
  static const int widths[kListColumns] = {26, 250, 145, 80, 100};
  for (int c = 1; c < kListColumns; ++c) {
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    pane.columns[c] = gtk_tree_view_column_new_with_attributes(titles[c], text, "text", c, nullptr);
    gtk_tree_view_column_set_resizable(pane.columns[c], TRUE);
    gtk_tree_view_column_set_fixed_width(pane.columns[c], widths[c]);
    gtk_tree_view_column_set_sizing(pane.columns[c], GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_clickable(pane.columns[c], TRUE);
    g_signal_connect(pane.columns[c], "clicked", G_CALLBACK(on_column_clicked), pane_data(w, side, c));
    gtk_tree_view_append_column(view, pane.columns[c]);
  }
  PaneButton* data = pane_data(w, side, 1);
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(on_selection_changed), data);
  g_signal_connect(view, "row-activated", G_CALLBACK(on_row_activated), data);
  g_signal_connect(view, "cursor-changed", G_CALLBACK(on_cursor_changed), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_list_press), data);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_list_motion), data);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_list_release), data);
  bind_enter_key(w, pane.address, side, true);
  bind_enter_key(w, pane.list, side, false);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), pane.list);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  pane.menu = gtk_menu_new();
  const char* items[5] = {side == 0 ? "Copy to host" : "Copy to local", "New folder", "Rename", "Delete", "Properties"};
  for (int k = 0; k < 5; ++k) {
    GtkWidget* item = gtk_menu_item_new_with_label(items[k]);
    g_signal_connect(item, "activate", G_CALLBACK(on_pane_button), pane_data(w, side, k + 5));
    gtk_menu_shell_append(GTK_MENU_SHELL(pane.menu), item);
  }
  gtk_widget_show_all(pane.menu);
  return box;
}

GtkWidget* build_queue(FileManagerWindow& w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  static const char* const icons[7] = {"process-stop", "edit-clear", "view-refresh", "media-playback-pause",
                                       "media-playback-start", "edit-delete", "view-fullscreen"};
  static const char* const tips[7] = {"Cancel transfers", "Clear finished", "Retry last failed",
                                      "Pause selected transfer", "Resume selected transfer", "Cancel selected transfer",
                                      "Expand or restore transfer queue"};
  for (int j = 0; j < 7; ++j) {
    w.queue_buttons[j] = glyph_button(icons[j], tips[j]);
    g_signal_connect(w.queue_buttons[j], "clicked", G_CALLBACK(on_queue_button), (new QueueButton{&w, j}));
    gtk_box_pack_start(GTK_BOX(row), w.queue_buttons[j], FALSE, FALSE, 0);
  }
  w.status = gtk_label_new(native_manager::kConnectingText);
  gtk_widget_set_name(w.status, "status");
  gtk_label_set_xalign(GTK_LABEL(w.status), 0);
  gtk_label_set_ellipsize(GTK_LABEL(w.status), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(row), w.status, TRUE, TRUE, 8);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

  w.queue_store = gtk_list_store_new(kQueueColumnCount, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                     G_TYPE_STRING, G_TYPE_STRING, G_TYPE_UINT64);
  w.queue = gtk_tree_view_new_with_model(GTK_TREE_MODEL(w.queue_store));
  gtk_widget_set_name(w.queue, "queue-list");
  static const char* const titles[6] = {"File / folder", "Direction", "State", "Progress", "Source", "Destination"};
  static const int widths[6] = {230, 115, 95, 180, 270, 270};
  for (int c = 0; c < 6; ++c) {
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(titles[c], gtk_cell_renderer_text_new(), "text", c, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, widths[c]);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(w.queue), column);
  }
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w.queue)), "changed", G_CALLBACK(on_queue_selection), &w);
  g_signal_connect(w.queue, "button-press-event", G_CALLBACK(on_queue_press), &w);
  w.queue_menu = gtk_menu_new();
  static const char* const items[4] = {"Pause transfer", "Resume transfer", "Cancel transfer", "Retry transfer"};
  for (int k = 0; k < 4; ++k) {
    w.queue_menu_items[k] = gtk_menu_item_new_with_label(items[k]);
    g_signal_connect(w.queue_menu_items[k], "activate", G_CALLBACK(on_queue_button), (new QueueButton{&w, 10 + k}));
    gtk_menu_shell_append(GTK_MENU_SHELL(w.queue_menu), w.queue_menu_items[k]);
  }
  gtk_widget_show_all(w.queue_menu);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), w.queue);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  w.queue_area = box;

  w.details = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(w.details), FALSE);
  gtk_widget_set_name(w.details, "details");
  GtkWidget* details = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(details, -1, 66);
  gtk_container_add(GTK_CONTAINER(details), w.details);
  GtkAdjustment* details_scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(details));
  g_signal_connect(details_scroll, "changed", G_CALLBACK(on_details_resized), &w);
  g_signal_connect(details_scroll, "value-changed", G_CALLBACK(on_details_scrolled), &w);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_pack_start(GTK_BOX(outer), box, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), details, FALSE, FALSE, 0);
  return outer;
}

void place_on_cursor_monitor(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const Rect r = place_on_work_area({area.x, area.y, area.width, area.height});
  gtk_window_move(window, r.x, r.y);
  gtk_window_set_default_size(window, r.width, r.height);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  layout_queue(*static_cast<FileManagerWindow*>(data), event->height);
  return FALSE;
}

}  // namespace
}  // namespace gtk_window

using namespace gtk_window;

common::Result<void> build_file_window(FileWindowWorker worker) {
  if (!gtk_init_check(nullptr, nullptr)) return common::fail("Cannot open the display");
  // Sort arrows point up for an ascending sort (the toolkit's default is
  // the other way round).
  g_object_set(gtk_settings_get_default(), "gtk-alternative-sort-arrows", TRUE, nullptr);
  auto w = std::make_unique<FileManagerWindow>(std::move(worker));
  load_system_icons(*w);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), "OVRA Telvo \u2014 File Transfer");
  gtk_window_set_default_size(GTK_WINDOW(w->window), 1240, 800);
  GdkGeometry limits{};
  limits.min_width = 820;
  limits.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  place_on_cursor_monitor(GTK_WINDOW(w->window));

  GtkWidget* panes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_set_homogeneous(GTK_BOX(panes), TRUE);
  gtk_box_pack_start(GTK_BOX(panes), build_pane(*w, 0), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(panes), build_pane(*w, 1), TRUE, TRUE, 0);
  GtkWidget* all = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(all), 10);
  gtk_box_pack_start(GTK_BOX(all), panes, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(all), build_queue(*w), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), all);
  w->content = all;

  // Empty panes: the first refresh fills every field that differs.
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_close), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  w->refresh_timer = g_timeout_add(kRefreshMs, refresh_from_state, w.get());
  layout_queue(*w);
  gtk_widget_show_all(w->window);
  gtk_main();
  // The timer removes itself when it ends the loop; only a live one is
  // removed here.
  if (w->refresh_timer != 0) g_source_remove(w->refresh_timer);
  if (w->dragging) end_drag(*w);
  close_message_boxes(*w);
  if (w->dialog) gtk_widget_destroy(w->dialog->window);
  gtk_widget_destroy(w->window);
  // Handler data lives as long as the process, which ends now.
  (void)w.release();
  return {};
}

common::Result<void> run_file_window() {
  auto worker = native_manager::start_file_window(std::cin);
  if (!worker) return std::unexpected(worker.error());
  return build_file_window(std::move(*worker));
}

}  // namespace telvo::native_windows
