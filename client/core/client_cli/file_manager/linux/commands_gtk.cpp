// The file window's commands and event handlers: pane buttons and menus,
// keys in the lists and path boxes, the transfer queue's buttons and menu,
// and the close decision. Every user action becomes an action for the
// worker.
#include "client_cli/file_manager/linux/window_parts.h"

#include <algorithm>

namespace telvo::native_windows::gtk_window {

void queue(FileManagerWindow& w, const json& action) { native_manager::queue_ui_action(w.worker, action); }

// The folder and the plain file icon of the icon theme.
void load_system_icons(FileManagerWindow& w) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!gtk_icon_theme_has_icon(theme, w.folder_icon.c_str())) w.folder_icon = "folder";
  if (!gtk_icon_theme_has_icon(theme, w.file_icon.c_str())) w.file_icon = "text-x-generic";
}

std::vector<int> selected_rows(const PaneControls& pane) {
  std::vector<int> rows;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(pane.list));
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* p = paths; p != nullptr; p = p->next) {
    rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(p->data))[0]);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  std::sort(rows.begin(), rows.end());
  return rows;
}

void send_selection(FileManagerWindow& w, int side) {
  queue(w, json{{"action", "select"},
                {"side", side},
                {"indices", selected_rows(w.panes[side])},
                {"generation", w.last.panes[side].generation}});
}

void set_pending_focus(FileManagerWindow& w, int side) {
  w.panes[side].pending_focus = native_manager::snapshot_state(w.worker).panes[side].generation;
}

void browse_typed_path(FileManagerWindow& w, int side) {
  set_pending_focus(w, side);
  std::string text = gtk_entry_get_text(GTK_ENTRY(w.panes[side].address));
  // Spaces, tabs and line ends pasted around a path go; form feeds and
  // vertical tabs stay (unlike connections::trim_ascii), as a file name may
  // hold them.
  auto first = text.find_first_not_of(" \t\r\n");
  auto last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  queue(w, json{{"action", "browse"}, {"side", side}, {"path", text}});
}

std::optional<Entry> first_selected_entry(FileManagerWindow& w, int side) {
  auto rows = selected_rows(w.panes[side]);
  const auto& entries = w.last.panes[side].entries;
  if (rows.empty() || rows.front() < 0 || static_cast<std::size_t>(rows.front()) >= entries.size()) return std::nullopt;
  return entries[static_cast<std::size_t>(rows.front())];
}

void open_selected_folder(FileManagerWindow& w, int side) {
  auto entry = first_selected_entry(w, side);
  if (!entry || !entry->directory) return;
  send_selection(w, side);
  set_pending_focus(w, side);
  queue(w, json{{"action", "open"}, {"side", side}});
}

// ---- pane commands ----

void run_pane_command(FileManagerWindow& w, int side, int index) {
  send_selection(w, side);
  auto entry = first_selected_entry(w, side);
  static const char* const commands[] = {"back", "forward", "up", "refresh", nullptr, "copy"};
  switch (index) {
    case 6: open_name_dialog(w, "mkdir", side, "New folder", "New folder", entry ? entry->name : ""); return;
    case 7:
      if (entry && !entry->directory) open_name_dialog(w, "rename", side, "Rename file", entry->name, entry->name);
      return;
    case 8:
      if (entry) {
        // What the answer needs is copied now: the state may change while
        // the box is up.
        show_message_box(w, "Delete permanently?",
                         "Delete " + entry->name + "? Only files and empty folders can be deleted.", true,
                         [&w, side, path = w.last.panes[side].path, name = entry->name](bool yes) {
                           if (yes) queue(w, json{{"action", "delete"}, {"side", side}, {"path", path}, {"entry", name}});
                         });
      }
      return;
    case 9:
      if (entry) {
        show_message_box(w, entry->name,
                         std::string(gtk_entry_get_text(GTK_ENTRY(w.panes[side].address))) + "\n" +
                             std::to_string(entry->size) + " bytes\nModified: " + format_file_time(entry->modified),
                         false, nullptr);
      }
      return;
    default:
      if (index >= 0 && index <= 5 && commands[index] != nullptr) {
        queue(w, json{{"action", commands[index]}, {"side", side}});
      }
  }
}

void on_pane_button(GtkWidget*, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  if (w.refreshing) return;
  if (b->index == 4) {
    browse_typed_path(w, b->side);
  } else {
    run_pane_command(w, b->side, b->index);
  }
}

PaneButton* pane_data(FileManagerWindow& w, int side, int index) {
  // Lives as long as the window: freed with the process.
  return new PaneButton{&w, side, index};
}

void on_location_changed(GtkComboBox* box, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  if (w.refreshing) return;
  const int n = gtk_combo_box_get_active(box);
  const auto& volumes = w.last.panes[b->side].volumes;
  if (n < 0 || static_cast<std::size_t>(n) >= volumes.size()) return;
  set_pending_focus(w, b->side);
  queue(w, json{{"action", "browse"}, {"side", b->side}, {"path", volumes[static_cast<std::size_t>(n)]}});
}

void on_selection_changed(GtkTreeSelection*, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  if (b->window->refreshing) return;
  send_selection(*b->window, b->side);
}

void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  if (b->window->refreshing) return;
  open_selected_folder(*b->window, b->side);
}

void on_column_clicked(GtkTreeViewColumn*, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  if (b->window->refreshing || b->index < 1 || b->index > 4) return;
  queue(*b->window, json{{"action", "sort"}, {"side", b->side}, {"key", kSortKeys[b->index]}, {"toggle", true}});
}


// Enter acts once per press: a held key repeats presses without releases,
// and those are swallowed, so holding Enter in a path box browses once.
gboolean on_enter_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* b = static_cast<PaneButton*>(data);
  FileManagerWindow& w = *b->window;
  PaneControls& pane = w.panes[b->side];
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (event->type == GDK_KEY_RELEASE) {
    if (enter) pane.enter.release();
    return FALSE;
  }
  if (enter) {
    if (!pane.enter.press()) return TRUE;  // a repeat: swallowed
    if (b->index == 0) {
      browse_typed_path(w, b->side);
    } else {
      open_selected_folder(w, b->side);
    }
    return TRUE;
  }
  if (b->index == 0) return FALSE;  // the rest of the keys: file lists only
  const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  if (ctrl && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C)) {
    send_selection(w, b->side);
    queue(w, json{{"action", "clipboard"}, {"side", b->side}});
    return TRUE;
  }
  if (ctrl && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V)) {
    send_selection(w, b->side);
    queue(w, json{{"action", "paste"}, {"side", b->side}});
    return TRUE;
  }
  if (!ctrl && (event->keyval == GDK_KEY_BackSpace || event->keyval == GDK_KEY_F5)) {
    set_pending_focus(w, b->side);
    send_selection(w, b->side);
    queue(w, json{{"action", event->keyval == GDK_KEY_F5 ? "refresh" : "up"}, {"side", b->side}});
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape && w.dragging) {
    end_drag(w);
    return TRUE;
  }
  return FALSE;
}

void bind_enter_key(FileManagerWindow& w, GtkWidget* widget, int side, bool address_box) {
  PaneButton* data = pane_data(w, side, address_box ? 0 : 1);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_enter_key), data);
  g_signal_connect(widget, "key-release-event", G_CALLBACK(on_enter_key), data);
}

// ---- the transfer queue ----

void on_queue_command(FileManagerWindow& w, const char* action) {
  if (w.selected_job) queue(w, json{{"action", action}, {"id", *w.selected_job}});
}


void on_queue_button(GtkWidget*, gpointer data) {
  auto* b = static_cast<QueueButton*>(data);
  FileManagerWindow& w = *b->window;
  if (w.refreshing) return;
  switch (b->index) {
    case 0: queue(w, json{{"action", "cancel"}}); return;
    case 1: queue(w, json{{"action", "clear"}}); return;
    case 2: {
      FileWindowState s = native_manager::snapshot_state(w.worker);
      for (auto it = s.jobs.rbegin(); it != s.jobs.rend(); ++it) {
        if (it->state == "Cancelled" || it->state == "Failed") {
          queue(w, json{{"action", "retry"}, {"id", it->id}});
          return;
        }
      }
      return;
    }
    case 3: on_queue_command(w, "pause"); return;
    case 4: on_queue_command(w, "resume"); return;
    case 5: on_queue_command(w, "cancel"); return;
    case 6:
      w.queue_expanded = !w.queue_expanded;
      layout_queue(w);
      return;
    case 10: on_queue_command(w, "pause"); return;
    case 11: on_queue_command(w, "resume"); return;
    case 12: on_queue_command(w, "cancel"); return;
    case 13: on_queue_command(w, "retry"); return;
    default: return;
  }
}

void on_queue_selection(GtkTreeSelection* selection, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (w.refreshing) return;
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, &model);
  w.selected_job.reset();
  if (rows != nullptr) {
    const int n = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(rows->data))[0];
    if (n >= 0 && static_cast<std::size_t>(n) < w.last.jobs.size()) w.selected_job = w.last.jobs[static_cast<std::size_t>(n)].id;
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

gboolean on_queue_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    gtk_menu_popup_at_pointer(GTK_MENU(w.queue_menu), reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  FileWindowState s = native_manager::snapshot_state(w.worker);
  const bool running = std::any_of(s.jobs.begin(), s.jobs.end(),
                                   [](const native_manager::CopyJob& j) { return !native_manager::is_finished(j.state); });
  auto close = [&w] {
    queue(w, json{{"action", "cancel"}});
    gtk_main_quit();
  };
  if (!running) {
    close();
  } else if (!w.close_question_open) {
    w.close_question_open = true;
    show_message_box(w, "Close File Transfer", "Cancel transfers and close?", true, [&w, close](bool yes) {
      w.close_question_open = false;
      if (yes) close();
    });
  }
  return TRUE;
}

}  // namespace telvo::native_windows::gtk_window
