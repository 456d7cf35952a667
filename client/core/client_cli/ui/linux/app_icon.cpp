#include "client_cli/ui/app_icon.h"

#include <gtk/gtk.h>

namespace telvo::ui {

int set_app_icon(void* gtk_window) {
  if (gtk_window == nullptr) return 0;
  const std::string_view png = app_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return 0;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GList* icons = nullptr;
  int sizes = 0;
  for (int size : {48, 16}) {
    if (image == nullptr) break;
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR)) {
      icons = g_list_append(icons, scaled);
      ++sizes;
    }
  }
  if (icons != nullptr) gtk_window_set_icon_list(GTK_WINDOW(gtk_window), icons);
  g_list_free_full(icons, g_object_unref);
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return sizes;
}

}  // namespace telvo::ui
