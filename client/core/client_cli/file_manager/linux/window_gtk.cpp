// The file window with GTK 3: LOCAL and REMOTE panes (GtkTreeView lists),
// the transfer queue, the details box and the status line, redrawn every
// 150 ms from a snapshot of the worker state. Every user action becomes an
// action for the worker; rows are dragged between the panes of this window
// only.
#include "client_cli/file_manager/file_window.h"
#include "client_cli/file_manager/process.h"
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
namespace {

using native_manager::FileWindowState;
using native_manager::FileWindowWorker;
using native_manager::PaneState;
using nlohmann::json;

constexpr guint kRefreshMs = 150;
constexpr int kListColumns = 5;
const char* const kSortKeys[] = {"", "name", "modified", "type", "size"};

enum ListColumn { kIcon, kName, kDate, kType, kSize, kColumnCount };
enum QueueColumn { kQueueItems, kQueueDirection, kQueueState, kQueueProgress, kQueueSource, kQueueDestination,
                   kQueueId, kQueueColumnCount };

struct PromptDialog {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* all = nullptr;
  bool conflict = false;
  std::vector<std::string> codes;
  // name dialog context
  std::string command;
  int side = 0;
  std::string path;
  std::string entry_name;
  bool answered = false;
};

struct PaneControls {
  GtkWidget* heading = nullptr;
  GtkWidget* locations = nullptr;
  GtkWidget* address = nullptr;
  GtkWidget* list = nullptr;
  GtkListStore* store = nullptr;
  GtkTreeViewColumn* columns[kListColumns] = {};
  GtkWidget* buttons[10] = {};
  GtkWidget* menu = nullptr;
  std::optional<std::uint64_t> pending_focus;
  std::optional<std::uint64_t> more_requested;
  EnterKeyGate enter;
};

struct FileManagerWindow {
  explicit FileManagerWindow(FileWindowWorker w)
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

  FileWindowWorker worker;
  GtkWidget* window = nullptr;
  PaneControls panes[2];
  GtkWidget* queue = nullptr;
  GtkListStore* queue_store = nullptr;
  GtkWidget* queue_menu = nullptr;
  GtkWidget* queue_menu_items[4] = {};
  GtkWidget* queue_buttons[7] = {};
  GtkWidget* queue_area = nullptr;
  GtkWidget* content = nullptr;  // everything inside the window
  GtkWidget* status = nullptr;
  GtkWidget* details = nullptr;
  FileWindowState last;
  bool refreshing = false;
  // The details box shows its end (the newest job) until the user scrolls
  // away from it.
  bool details_follow = true;
  bool queue_expanded = false;
  bool ready_printed = false;
  std::optional<std::uint64_t> selected_job;
  std::unique_ptr<PromptDialog> dialog;
  // Open message boxes (delete, properties, the close question).
  std::vector<GtkWidget*> message_boxes;
  bool close_question_open = false;
  guint refresh_timer = 0;
  // Dragging rows from one pane onto the other.
  bool pressed = false;
  bool dragging = false;
  int drag_side = 0;
  GtkWidget* drag_image = nullptr;  // the dragged row's picture at the pointer
  GdkCursor* not_allowed = nullptr;
  double press_x = 0;
  double press_y = 0;
  IconCache icons;
  std::string folder_icon = "folder";
  std::string file_icon = "text-x-generic";
};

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

// Message boxes run in the window's own loop (no nested loop of their
// own): the answer arrives as a response, so the window can still close at
// once when its parent goes while a box is up.
struct MessageBoxAnswer {
  FileManagerWindow* window;
  std::function<void(bool yes)> on_answer;
};

void forget_message_box(FileManagerWindow& w, GtkWidget* box) {
  w.message_boxes.erase(std::remove(w.message_boxes.begin(), w.message_boxes.end(), box), w.message_boxes.end());
}

void on_message_box_response(GtkDialog* box, gint response, gpointer data) {
  auto* answer = static_cast<MessageBoxAnswer*>(data);
  FileManagerWindow& w = *answer->window;
  auto on_answer = answer->on_answer;  // the box, and `answer` with it, goes first
  forget_message_box(w, GTK_WIDGET(box));
  gtk_widget_destroy(GTK_WIDGET(box));
  if (on_answer) on_answer(response == GTK_RESPONSE_YES);
}

void show_message_box(FileManagerWindow& w, const std::string& title, const std::string& text, bool yes_no,
                      std::function<void(bool yes)> on_answer) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  g_signal_connect_data(box, "response", G_CALLBACK(on_message_box_response),
                        new MessageBoxAnswer{&w, std::move(on_answer)},
                        [](gpointer p, GClosure*) { delete static_cast<MessageBoxAnswer*>(p); }, GConnectFlags(0));
  w.message_boxes.push_back(box);
  gtk_widget_show(box);
}

// Without an answer: the window is closing.
void close_message_boxes(FileManagerWindow& w) {
  auto boxes = std::move(w.message_boxes);
  w.message_boxes.clear();
  for (GtkWidget* box : boxes) gtk_widget_destroy(box);
}

// ---- the prompt dialog: conflicts and names ----

struct ChoiceButton {
  FileManagerWindow* window;
  std::size_t index;
};

void finish_dialog(PromptDialog& d) {
  d.answered = true;
  gtk_widget_hide(d.window);
}

void on_dialog_choice(GtkButton*, gpointer data) {
  auto* choice = static_cast<ChoiceButton*>(data);
  FileManagerWindow& w = *choice->window;
  if (!w.dialog || w.dialog->answered) return;
  PromptDialog& d = *w.dialog;
  const std::string& code = d.codes[choice->index];
  if (d.conflict) {
    queue(w, json{{"action", "conflict"},
                  {"choice", code},
                  {"all", gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d.all)) == TRUE}});
  } else if (code == "save") {
    queue(w, json{{"action", d.command},
                  {"side", d.side},
                  {"name", std::string(gtk_entry_get_text(GTK_ENTRY(d.entry)))},
                  {"path", d.path},
                  {"entry", d.entry_name}});
  }
  finish_dialog(d);
}

gboolean on_dialog_close(GtkWidget*, GdkEvent*, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (w.dialog && !w.dialog->answered) {
    if (w.dialog->conflict) {
      queue(w, json{{"action", "conflict"},
                    {"choice", "cancel"},
                    {"all", gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w.dialog->all)) == TRUE}});
    }
    finish_dialog(*w.dialog);
  }
  return TRUE;
}

// Swallows a held Enter: only the first press acts.
gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  FileManagerWindow& w = *static_cast<FileManagerWindow*>(data);
  if (event->keyval == GDK_KEY_Escape) return on_dialog_close(nullptr, nullptr, &w);
  return FALSE;
}

void open_prompt(FileManagerWindow& w, std::unique_ptr<PromptDialog> d, const std::string& title,
                 const std::string& label, const std::vector<DialogChoice>& choices, bool show_entry,
                 const std::string& initial, bool show_all) {
  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d->window), 560, 220);
  gtk_window_set_resizable(GTK_WINDOW(d->window), FALSE);
  gtk_window_set_transient_for(GTK_WINDOW(d->window), GTK_WINDOW(w.window));
  gtk_window_set_modal(GTK_WINDOW(d->window), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  GtkWidget* text = gtk_label_new(label.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
  d->entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(d->entry), initial.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(d->entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), d->entry, FALSE, FALSE, 0);
  d->all = gtk_check_button_new_with_label("Apply to remaining conflicts");
  gtk_box_pack_start(GTK_BOX(box), d->all, FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    d->codes.push_back(choices[i].code);
    GtkWidget* button = gtk_button_new_with_label(choices[i].label.c_str());
    gtk_widget_set_size_request(button, 130, 30);
    auto* data = new ChoiceButton{&w, i};
    g_signal_connect_data(button, "clicked", G_CALLBACK(on_dialog_choice), data,
                          [](gpointer p, GClosure*) { delete static_cast<ChoiceButton*>(p); }, GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    if (i == 0 && !d->conflict) {
      gtk_widget_set_can_default(button, TRUE);
      gtk_window_set_default(GTK_WINDOW(d->window), button);
    }
  }
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(d->window), box);
  g_signal_connect(d->window, "delete-event", G_CALLBACK(on_dialog_close), &w);
  g_signal_connect(d->window, "key-press-event", G_CALLBACK(on_dialog_key), &w);
  gtk_widget_show_all(d->window);
  if (!show_entry) gtk_widget_hide(d->entry);
  if (!show_all) gtk_widget_hide(d->all);
  gtk_widget_set_sensitive(w.window, FALSE);
  gtk_window_present(GTK_WINDOW(d->window));
  if (show_entry) gtk_widget_grab_focus(d->entry);
  w.dialog = std::move(d);
}

void open_conflict_dialog(FileManagerWindow& w, const native_manager::CopyConflict& conflict) {
  auto d = std::make_unique<PromptDialog>();
  d->conflict = true;
  open_prompt(w, std::move(d), "Destination already exists", conflict_text(conflict), conflict_choices(conflict), false,
              "", true);
}

void open_name_dialog(FileManagerWindow& w, const std::string& command, int side, const std::string& title,
                      const std::string& initial, const std::string& entry) {
  if (w.dialog) return;
  auto d = std::make_unique<PromptDialog>();
  d->command = command;
  d->side = side;
  d->path = w.last.panes[side].path;
  d->entry_name = entry;
  open_prompt(w, std::move(d), title, "Enter a name", {{"Save", "save"}, {"Cancel", "cancel"}}, true, initial, false);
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

struct PaneButton {
  FileManagerWindow* window;
  int side;
  int index;
};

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

void end_drag(FileManagerWindow& w);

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

// ---- dragging rows between the panes ----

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

// ---- the transfer queue ----

struct QueueButton {
  FileManagerWindow* window;
  int index;
};

void on_queue_command(FileManagerWindow& w, const char* action) {
  if (w.selected_job) queue(w, json{{"action", action}, {"id", *w.selected_job}});
}

void layout_queue(FileManagerWindow& w);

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

// ---- building ----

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
