#include "client_cli/ui/file_chooser.h"

#include <gtk/gtk.h>

#include <mutex>

namespace telvo::ui {

namespace {

void keep_nothing(GtkRecentManager*) {}

}  // namespace

void forget_recent_files() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }
  // The setting keeps items out of the list, but a picker still marks the
  // list changed after every pick, and the list's own "changed" handler then
  // writes it (empty) into the user's data folder. Nothing in this process
  // shows recent files, so that handler does nothing here: the toolkit's
  // list is neither written nor read back.
  static std::once_flag once;
  std::call_once(once, [] {
    auto* list_class = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    list_class->changed = keep_nothing;
  });
}

GtkWidget* new_file_picker(const char* title, GtkWindow* parent, bool folder, const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  forget_recent_files();
  return dialog;
}

void* recordings_filter() {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Recordings");
  gtk_file_filter_add_pattern(filter, "*.[Mm][Pp]4");
  gtk_file_filter_add_pattern(filter, "*.[Aa][Vv][Ii]");
  return filter;
}

}  // namespace telvo::ui
