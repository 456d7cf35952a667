// The file window's questions: message boxes (delete, properties, the
// close question) and the prompt dialog of conflicts and new names.
#include "client_cli/file_manager/linux/window_parts.h"

#include <algorithm>
#include <memory>

namespace telvo::native_windows::gtk_window {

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

}  // namespace telvo::native_windows::gtk_window
