// The start-up failure boxes as GTK 3 message dialogs.
#include "client_cli/cli/entry.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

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

// Boxes that side threads ask for, shown by the thread that runs GTK's
// main loop: from the loop itself, or by the next box that thread shows.
struct PostedBox {
  GtkMessageType type;
  std::string caption;
  std::string text;
};

std::mutex posted_mutex;
std::deque<PostedBox> posted;

void show_posted() {
  for (;;) {
    PostedBox box;
    {
      std::lock_guard lock(posted_mutex);
      if (posted.empty()) return;
      box = std::move(posted.front());
      posted.pop_front();
    }
    show_box(box.type, box.caption, box.text);
  }
}

}  // namespace

void post_box(bool warning, const std::string& caption, const std::string& text) {
  {
    std::lock_guard lock(posted_mutex);
    posted.push_back({warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR, caption, text});
  }
  g_idle_add(
      [](gpointer) -> gboolean {
        show_posted();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void show_posted_boxes() { show_posted(); }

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
