// The file window's layout of the queue and its refresh every 150 ms from
// a snapshot of the worker state.
#include "client_cli/file_manager/linux/window_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace telvo::native_windows::gtk_window {

// The queue's height from the window's height. What the rest of the window
// needs is measured, so the queue never asks for more than is left: a
// request the window must grow for would come back with the next
// configure event and grow it again.
void layout_queue(FileManagerWindow& w, int client_height) {
  int whole = 0;
  int queue = 0;
  gtk_widget_get_preferred_height(w.content, &whole, nullptr);
  gtk_widget_get_preferred_height(w.queue_area, &queue, nullptr);
  const int others = whole - queue;
  const int height = queue_height(client_height, w.queue_expanded, others);
  int current = 0;
  gtk_widget_get_size_request(w.queue_area, nullptr, &current);
  if (height != current) gtk_widget_set_size_request(w.queue_area, -1, height);
}

void layout_queue(FileManagerWindow& w) {
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), nullptr, &height);
  layout_queue(w, height);
}

// ---- the refresh ----

bool same_ids(const std::vector<native_manager::CopyJob>& a, const std::vector<native_manager::CopyJob>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id) return false;
  }
  return true;
}

void refresh_pane(FileManagerWindow& w, int side, const PaneState& before, const PaneState& now) {
  PaneControls& pane = w.panes[side];
  gtk_label_set_text(GTK_LABEL(pane.heading), heading_text(side, now).c_str());
  if (now.volumes != before.volumes) {
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(pane.locations));
    for (const auto& v : now.volumes) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(pane.locations), native_manager::display_path(v).c_str());
    }
  }
  if (gtk_widget_get_sensitive(pane.locations) != !now.volumes.empty()) {
    gtk_widget_set_sensitive(pane.locations, !now.volumes.empty());
  }
  GtkTreeView* view = GTK_TREE_VIEW(pane.list);
  if (now.generation != before.generation) {
    // A new page or a reload of the same folder keeps the view where it
    // was and the cursor on its entry (pressing End loads the next page
    // and leaves the cursor row in view); a new folder starts at the top.
    const bool same_folder = now.path == before.path;
    std::optional<std::string> cursor_name;
    std::optional<int> top_row;
    if (same_folder) {
      GtkTreePath* cursor = nullptr;
      gtk_tree_view_get_cursor(view, &cursor, nullptr);
      if (cursor != nullptr) {
        const int n = gtk_tree_path_get_indices(cursor)[0];
        if (n >= 0 && static_cast<std::size_t>(n) < before.entries.size()) {
          cursor_name = before.entries[static_cast<std::size_t>(n)].name;
        }
        gtk_tree_path_free(cursor);
      }
      GtkTreePath* start = nullptr;
      GtkTreePath* end = nullptr;
      if (gtk_tree_view_get_visible_range(view, &start, &end)) {
        top_row = gtk_tree_path_get_indices(start)[0];
        gtk_tree_path_free(start);
        gtk_tree_path_free(end);
      }
    }
    gtk_entry_set_text(GTK_ENTRY(pane.address), native_manager::display_path(now.path).c_str());
    const std::string key = now.sort_key.empty() ? "name" : now.sort_key;
    for (int c = 1; c < kListColumns; ++c) {
      const bool sorted = key == kSortKeys[c];
      gtk_tree_view_column_set_sort_indicator(pane.columns[c], sorted);
      if (sorted) {
        gtk_tree_view_column_set_sort_order(pane.columns[c], now.descending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
      }
    }
    gtk_list_store_clear(pane.store);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    for (const Entry& e : now.entries) {
      GtkTreeIter it;
      gtk_list_store_append(pane.store, &it);
      gtk_list_store_set(pane.store, &it, kIcon, row_icon(e, w.icons, w.folder_icon, w.file_icon).c_str(), kName,
                         e.name.c_str(), kDate, format_file_time(e.modified).c_str(), kType, type_text(e).c_str(),
                         kSize, e.directory ? "" : size_text(e.size).c_str(), -1);
      if (std::find(now.selection.begin(), now.selection.end(), e.name) != now.selection.end()) {
        gtk_tree_selection_select_iter(selection, &it);
      }
    }
    if (!now.entries.empty()) {
      const int last = static_cast<int>(now.entries.size()) - 1;
      if (cursor_name) {
        for (std::size_t i = 0; i < now.entries.size(); ++i) {
          if (now.entries[i].name != *cursor_name) continue;
          // Moving the cursor selects its row alone: the selection is
          // restored after it.
          GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(i), -1);
          gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
          gtk_tree_path_free(path);
          gtk_tree_selection_unselect_all(selection);
          GtkTreeIter it;
          bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(pane.store), &it);
          for (const Entry& e : now.entries) {
            if (!valid) break;
            if (std::find(now.selection.begin(), now.selection.end(), e.name) != now.selection.end()) {
              gtk_tree_selection_select_iter(selection, &it);
            }
            valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(pane.store), &it);
          }
          break;
        }
      }
      GtkTreePath* top = gtk_tree_path_new_from_indices(std::min(top_row.value_or(0), last), -1);
      gtk_tree_view_scroll_to_cell(view, top, nullptr, TRUE, 0, 0);
      gtk_tree_path_free(top);
    }
  }
  if (pane.pending_focus && now.generation != *pane.pending_focus && !now.loading) {
    pane.pending_focus.reset();
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w.window));
    const bool inside = focus == pane.address || focus == pane.list || focus == pane.buttons[4];
    if (inside && now.error.empty()) {
      gtk_widget_grab_focus(pane.list);
      if (!now.entries.empty()) {
        auto rows = selected_rows(pane);
        const int row = std::min<int>(rows.empty() ? 0 : rows.front(), static_cast<int>(now.entries.size()) - 1);
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
        gtk_tree_path_free(path);
      }
      send_selection(w, side);
    }
  }
  if (now.has_more && !now.loading && now.error.empty() && pane.more_requested != now.generation) {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    long limit = 2;
    if (gtk_tree_view_get_visible_range(view, &start, &end)) {
      limit = gtk_tree_path_get_indices(end)[0] + 1 + 2;
      gtk_tree_path_free(start);
      gtk_tree_path_free(end);
    }
    if (static_cast<long>(now.entries.size()) <= limit) {
      pane.more_requested = now.generation;
      queue(w, json{{"action", "more"}, {"side", side}, {"path", now.path}});
    }
  }
}

void refresh_queue(FileManagerWindow& w, const FileWindowState& before, const FileWindowState& now) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(w.queue));
  if (!same_ids(before.jobs, now.jobs)) {
    gtk_list_store_clear(w.queue_store);
    bool found = false;
    for (const auto& job : now.jobs) {
      GtkTreeIter it;
      std::string items;
      for (const auto& n : job.items) items += (items.empty() ? "" : ", ") + n;
      gtk_list_store_append(w.queue_store, &it);
      gtk_list_store_set(w.queue_store, &it, kQueueItems, items.c_str(), kQueueSource,
                         native_manager::display_path(job.source_folder).c_str(), kQueueDestination,
                         native_manager::display_path(job.destination_folder).c_str(), kQueueId,
                         static_cast<guint64>(job.id), -1);
      if (w.selected_job == job.id) {
        gtk_tree_selection_select_iter(selection, &it);
        found = true;
      }
    }
    if (!found) w.selected_job.reset();
  }
  GtkTreeIter it;
  bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(w.queue_store), &it);
  for (const auto& job : now.jobs) {
    if (!valid) break;
    gtk_list_store_set(w.queue_store, &it, kQueueDirection, job.source_side == 1 ? "Host \u2192 Local" : "Local \u2192 Host",
                       kQueueState, job.state.c_str(), kQueueProgress, progress_text(job.bytes_done, job.bytes_total).c_str(),
                       -1);
    valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(w.queue_store), &it);
  }
  const native_manager::CopyJob* selected = nullptr;
  for (const auto& job : now.jobs) {
    if (w.selected_job == job.id) selected = &job;
  }
  const bool active = selected != nullptr && !native_manager::is_finished(selected->state);
  const bool paused = selected != nullptr && selected->pause->load();
  const bool can_pause = active && now.supports_pause && !paused;
  const bool can_resume = selected != nullptr && now.supports_pause && paused;
  const bool can_retry = selected != nullptr && (selected->state == "Failed" || selected->state == "Cancelled");
  gtk_widget_set_sensitive(w.queue_buttons[3], can_pause);
  gtk_widget_set_sensitive(w.queue_menu_items[0], can_pause);
  gtk_widget_set_sensitive(w.queue_buttons[4], can_resume);
  gtk_widget_set_sensitive(w.queue_menu_items[1], can_resume);
  gtk_widget_set_sensitive(w.queue_buttons[5], active);
  gtk_widget_set_sensitive(w.queue_menu_items[2], active);
  gtk_widget_set_sensitive(w.queue_menu_items[3], can_retry);

  const std::string text = job_details_text(now.jobs, w.selected_job);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w.details));
  GtkTextIter a;
  GtkTextIter b;
  gtk_text_buffer_get_bounds(buffer, &a, &b);
  gchar* old = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
  if (text != old) {
    // While the box follows its end, the scroll happens once the new text
    // is laid out (on_details_resized); otherwise the same lines stay.
    GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(w.details));
    const double kept = gtk_adjustment_get_value(scroll);
    gtk_text_buffer_set_text(buffer, text.c_str(), -1);
    if (!w.details_follow) gtk_adjustment_set_value(scroll, kept);
  }
  g_free(old);
}

// The text's height changed (after its layout): keep showing the end.
void on_details_resized(GtkAdjustment* scroll, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (!w.details_follow) return;
  const double end = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
  if (gtk_adjustment_get_value(scroll) != end) gtk_adjustment_set_value(scroll, end);
}

// Scrolled (by the user, or to the end above): follow while at the end.
void on_details_scrolled(GtkAdjustment* scroll, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  w.details_follow = gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
                     gtk_adjustment_get_upper(scroll) - 1;
}

gboolean refresh_from_state(gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (w.dialog && w.dialog->answered) {
    gtk_widget_destroy(w.dialog->window);
    w.dialog.reset();
    gtk_widget_set_sensitive(w.window, TRUE);
    gtk_window_present(GTK_WINDOW(w.window));
  }
  FileWindowState now = native_manager::snapshot_state(w.worker);
  if (now.parent_gone) {
    // Closes at once, also with a question or a dialog on the screen.
    close_message_boxes(w);
    w.refresh_timer = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (w.dragging) return G_SOURCE_CONTINUE;
  w.refreshing = true;
  FileWindowState before = std::move(w.last);
  w.last = now;
  for (int side = 0; side < 2; ++side) refresh_pane(w, side, before.panes[side], now.panes[side]);
  refresh_queue(w, before, now);
  w.refreshing = false;
  gtk_label_set_text(GTK_LABEL(w.status), now.status.c_str());
  if (now.focus_requests != before.focus_requests) gtk_window_present(GTK_WINDOW(w.window));
  if (!w.ready_printed && now.panes[0].generation != 0 && now.panes[1].generation != 0 && now.panes[0].error.empty() &&
      now.panes[1].error.empty()) {
    w.ready_printed = true;
    if (std::getenv("TELVO_WINDOW_SMOKE") != nullptr) {
      std::fputs("FILE_TRANSFER_DESKTOP_READY\n", stdout);
      std::fflush(stdout);
    }
  }
  if (!w.dialog && now.conflict) open_conflict_dialog(w, *now.conflict);
  return G_SOURCE_CONTINUE;
}

}  // namespace telvo::native_windows::gtk_window
