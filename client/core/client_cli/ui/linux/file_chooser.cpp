#include "client_cli/ui/file_chooser.h"

#include <gtk/gtk.h>

namespace telvo::ui {

void forget_recent_files() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }
}

void* recordings_filter() {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Recordings");
  gtk_file_filter_add_pattern(filter, "*.[Mm][Pp]4");
  gtk_file_filter_add_pattern(filter, "*.[Aa][Vv][Ii]");
  return filter;
}

}  // namespace telvo::ui
