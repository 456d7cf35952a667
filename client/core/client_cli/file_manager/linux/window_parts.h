// The parts of the GTK file window shared by its source files: the window's
// record, the handler data, and the functions one part calls in another.
// Everything here runs on the window's thread.
#pragma once

#include "client_cli/file_manager/window_state.h"
#include "client_cli/file_manager/window_text.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::native_windows::gtk_window {

using native_manager::FileWindowState;
using native_manager::FileWindowWorker;
using native_manager::PaneState;
using nlohmann::json;

constexpr guint kRefreshMs = 150;
constexpr int kListColumns = 5;
inline const char* const kSortKeys[] = {"", "name", "modified", "type", "size"};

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
  explicit FileManagerWindow(FileWindowWorker w);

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

struct PaneButton {
  FileManagerWindow* window;
  int side;
  int index;
};

struct QueueButton {
  FileManagerWindow* window;
  int index;
};

// Commands and handlers (commands_gtk.cpp).
void queue(FileManagerWindow& w, const json& action);
void load_system_icons(FileManagerWindow& w);
std::vector<int> selected_rows(const PaneControls& pane);
void send_selection(FileManagerWindow& w, int side);
void set_pending_focus(FileManagerWindow& w, int side);
std::optional<Entry> first_selected_entry(FileManagerWindow& w, int side);
PaneButton* pane_data(FileManagerWindow& w, int side, int index);
void on_pane_button(GtkWidget*, gpointer data);
void on_location_changed(GtkComboBox* box, gpointer data);
void on_selection_changed(GtkTreeSelection*, gpointer data);
void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data);
void on_column_clicked(GtkTreeViewColumn*, gpointer data);
void bind_enter_key(FileManagerWindow& w, GtkWidget* widget, int side, bool address_box);
void on_queue_button(GtkWidget*, gpointer data);
void on_queue_selection(GtkTreeSelection* selection, gpointer data);
gboolean on_queue_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_close(GtkWidget*, GdkEvent*, gpointer data);

// Message boxes and the prompt dialog (dialogs_gtk.cpp). A message box's
// answer arrives through the window's own loop; `on_answer` may be empty.
void show_message_box(FileManagerWindow& w, const std::string& title, const std::string& text, bool yes_no,
                      std::function<void(bool yes)> on_answer);
// Without an answer: the window is closing.
void close_message_boxes(FileManagerWindow& w);
void open_conflict_dialog(FileManagerWindow& w, const native_manager::CopyConflict& conflict);
void open_name_dialog(FileManagerWindow& w, const std::string& command, int side, const std::string& title,
                      const std::string& initial, const std::string& entry);

// Dragging rows between the panes (drag_gtk.cpp).
gboolean on_list_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_list_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
gboolean on_list_release(GtkWidget*, GdkEventButton* event, gpointer data);
// Back to idle: no picture, no highlight, the arrow.
void end_drag(FileManagerWindow& w);

// Layout and refresh (refresh_gtk.cpp).
void layout_queue(FileManagerWindow& w, int client_height);
void layout_queue(FileManagerWindow& w);
gboolean refresh_from_state(gpointer data);
void on_details_resized(GtkAdjustment* scroll, gpointer data);
void on_details_scrolled(GtkAdjustment* scroll, gpointer data);

}  // namespace telvo::native_windows::gtk_window
