// Dragging rows from one pane's list onto the other's, within this window
// only: the row's picture follows the pointer, the folder under it is
// highlighted, the pointer shows where a drop is refused.
#include "client_cli/file_manager/linux/window_parts.h"

namespace telvo::native_windows::gtk_window {

// The row of pane `side`'s list under a screen position; false when the
// position is outside that list.
bool row_at(FileManagerWindow& w, int side, double x_root, double y_root, std::optional<int>& row) {
  GtkTreeView* view = GTK_TREE_VIEW(w.panes[side].list);
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  if (bin == nullptr) return false;
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(bin, &ox, &oy);
  const double bx = x_root - ox;
  const double by = y_root - oy;
  if (bx < 0 || by < 0 || bx >= gdk_window_get_width(bin) || by >= gdk_window_get_height(bin)) return false;
  GtkTreePath* path = nullptr;
  row.reset();
  if (gtk_tree_view_get_path_at_pos(view, static_cast<int>(bx), static_cast<int>(by), &path, nullptr, nullptr,
                                    nullptr)) {
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  return true;
}

std::optional<Entry> folder_row(FileManagerWindow& w, int side, std::optional<int> row) {
  const auto& entries = w.last.panes[side].entries;
  if (!row || *row < 0 || static_cast<std::size_t>(*row) >= entries.size()) return std::nullopt;
  const Entry& e = entries[static_cast<std::size_t>(*row)];
  if (!e.directory) return std::nullopt;
  return e;
}

std::string drop_target_path(const std::string& folder, const std::optional<Entry>& entry) {
  return entry ? native_manager::join_path(folder, entry->name) : folder;
}

void set_drop_highlight(FileManagerWindow& w, int side, std::optional<int> row) {
  GtkTreeView* view = GTK_TREE_VIEW(w.panes[side].list);
  if (!row) {
    gtk_tree_view_set_drag_dest_row(view, nullptr, GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
    return;
  }
  GtkTreePath* path = gtk_tree_path_new_from_indices(*row, -1);
  gtk_tree_view_set_drag_dest_row(view, path, GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
  gtk_tree_path_free(path);
}

// The pointer's shape over the whole window during a drag (nullptr: the
// ordinary arrow). The lists draw into windows of their own, which get it
// too.
void set_drag_cursor(FileManagerWindow& w, GdkCursor* cursor) {
  if (GdkWindow* top = gtk_widget_get_window(w.window)) gdk_window_set_cursor(top, cursor);
  for (auto& pane : w.panes) {
    if (GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(pane.list))) gdk_window_set_cursor(bin, cursor);
  }
}

GdkCursor* not_allowed_cursor(FileManagerWindow& w) {
  if (w.not_allowed == nullptr) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    w.not_allowed = gdk_cursor_new_from_name(display, "not-allowed");
    if (w.not_allowed == nullptr) w.not_allowed = gdk_cursor_new_for_display(display, GDK_X_CURSOR);
  }
  return w.not_allowed;
}

void move_drag_image(FileManagerWindow& w, double x_root, double y_root) {
  // The pointer's hot spot is 8 pixels into the picture.
  if (w.drag_image != nullptr) gtk_window_move(GTK_WINDOW(w.drag_image), static_cast<int>(x_root) - 8, static_cast<int>(y_root) - 8);
}

// The list's own picture of the first selected row of pane `side`; none
// when nothing is selected.
void begin_drag_image(FileManagerWindow& w, int side, double x_root, double y_root) {
  auto rows = selected_rows(w.panes[side]);
  if (rows.empty()) return;
  GtkTreePath* path = gtk_tree_path_new_from_indices(rows.front(), -1);
  cairo_surface_t* picture = gtk_tree_view_create_row_drag_icon(GTK_TREE_VIEW(w.panes[side].list), path);
  gtk_tree_path_free(path);
  if (picture == nullptr) return;
  w.drag_image = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(w.drag_image, "drag-image");
  gtk_window_set_transient_for(GTK_WINDOW(w.drag_image), GTK_WINDOW(w.window));
  gtk_container_add(GTK_CONTAINER(w.drag_image), gtk_image_new_from_surface(picture));
  cairo_surface_destroy(picture);
  move_drag_image(w, x_root, y_root);
  gtk_widget_show_all(w.drag_image);
}

// Back to idle: no picture, no highlight, the arrow.
void end_drag(FileManagerWindow& w) {
  w.dragging = false;
  w.pressed = false;
  if (w.drag_image != nullptr) gtk_widget_destroy(w.drag_image);
  w.drag_image = nullptr;
  set_drag_cursor(w, nullptr);
  set_drop_highlight(w, 1 - w.drag_side, std::nullopt);
}

gboolean on_list_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    gtk_menu_popup_at_pointer(GTK_MENU(w.panes[b->side].menu), reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    w.pressed = true;
    w.dragging = false;
    w.drag_side = b->side;
    w.press_x = event->x_root;
    w.press_y = event->y_root;
  }
  return FALSE;
}

gboolean on_list_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  if (!w.pressed || w.drag_side != b->side || (event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  const int target = 1 - w.drag_side;
  if (!w.dragging) {
    const double dx = event->x_root - w.press_x;
    const double dy = event->y_root - w.press_y;
    if (dx * dx + dy * dy < 64) return FALSE;
    send_selection(w, w.drag_side);
    w.dragging = true;
    begin_drag_image(w, w.drag_side, event->x_root, event->y_root);
    gtk_label_set_text(GTK_LABEL(w.status), "Drop in the opposite pane or on a folder to copy");
  }
  move_drag_image(w, event->x_root, event->y_root);
  std::optional<int> row;
  if (row_at(w, target, event->x_root, event->y_root, row)) {
    auto folder = folder_row(w, target, row);
    set_drop_highlight(w, target, folder ? row : std::nullopt);
    const std::string destination = drop_target_path(w.last.panes[target].path, folder);
    gtk_label_set_text(GTK_LABEL(w.status),
                       ("Copy " + std::to_string(w.last.panes[w.drag_side].selection.size()) + " item(s) to " +
                        native_manager::display_path(destination))
                           .c_str());
    set_drag_cursor(w, nullptr);
  } else {
    set_drop_highlight(w, target, std::nullopt);
    gtk_label_set_text(GTK_LABEL(w.status), "Drop in the opposite pane to copy \u00b7 Esc cancels");
    set_drag_cursor(w, not_allowed_cursor(w));
  }
  return TRUE;
}

gboolean on_list_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  if (event->button != 1) return FALSE;
  const bool was_dragging = w.dragging && w.drag_side == b->side;
  w.pressed = false;
  if (!was_dragging) return FALSE;
  end_drag(w);
  const int target = 1 - b->side;
  std::optional<int> row;
  if (row_at(w, target, event->x_root, event->y_root, row)) {
    const std::string destination = drop_target_path(w.last.panes[target].path, folder_row(w, target, row));
    queue(w, json{{"action", "copy"}, {"side", b->side}, {"destination", destination}});
  }
  return TRUE;
}

}  // namespace telvo::native_windows::gtk_window
