// The start-up failure boxes as GTK 3 message dialogs.
#include "client_cli/cli/entry.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace telvo::main {

namespace {

void show_box(GtkMessageType type, const std::string& caption, const std::string& text) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
    // Without a display the box has nowhere to go; the line is the user's
    // only sign of the failure.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

void show_message_box(const std::string& caption, const std::string& text) {
  show_box(GTK_MESSAGE_INFO, caption, text);
}

void show_error_box(const std::string& caption, const std::string& text) {
  show_box(GTK_MESSAGE_ERROR, caption, text);
}

void show_warning_box(const std::string& caption, const std::string& text) {
  show_box(GTK_MESSAGE_WARNING, caption, text);
}

}  // namespace telvo::main
