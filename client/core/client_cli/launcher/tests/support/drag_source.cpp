/*
 * Builds a GTK window whose event box offers one link for dragging, and writes the xdotool
 * arguments that drag it to a point. The drag signals carry the link out and record the drag's
 * course in the caller's DragOutcome. The gesture starts at 60 60, inside a window that asks for
 * position 0, 0 and size 120 by 120, so the two functions must change together.
 */
#include "client_cli/launcher/tests/support/drag_source.h"

namespace telvo::launcher::display_test {
namespace {

// The destination's chosen target decides the form: info 0 is the URI list, which GTK takes as a
// null-terminated array, and 1 is either text target.
void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer uri) {
  auto* text = static_cast<gchar*>(uri);
  if (info == 0) {
    gchar* uris[] = {text, nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, text, -1);
  }
}
void on_begin(GtkWidget*, GdkDragContext*, gpointer o) { static_cast<DragOutcome*>(o)->began = true; }
void on_end(GtkWidget*, GdkDragContext*, gpointer o) { static_cast<DragOutcome*>(o)->ended = true; }
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer o) {
  static_cast<DragOutcome*>(o)->failed = result;
  // FALSE leaves the failure unhandled, so GTK still runs its own ending of the drag.
  return FALSE;
}

}  // namespace

GtkWidget* drag_source(DragOutcome& outcome, const char* uri) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                    {const_cast<gchar*>("text/plain"), 0, 1},
                                    {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 3,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), const_cast<char*>(uri));
  // The handlers keep a plain pointer to outcome, so it must live as long as the widget can emit
  // drag signals.
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), &outcome);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), &outcome);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), &outcome);
  gtk_widget_show_all(window);
  return window;
}

std::string drag_gesture(int cx, int cy) {
  std::string gesture = "mousemove --sync 60 60 mousedown 1 mousemove --sync 70 70 mousemove --sync 90 90";
  // Integer steps from 90, 90: for cx = 500 the first x values are 141 and 192, and step 8 lands
  // exactly on 500.
  for (int step = 1; step <= 8; ++step)
    gesture += " mousemove --sync " + std::to_string(90 + (cx - 90) * step / 8) + " " +
               std::to_string(90 + (cy - 90) * step / 8) + " sleep 0.05";
  gesture += " mousemove --sync " + std::to_string(cx + 4) + " " + std::to_string(cy + 4) + " sleep 0.3";
  gesture += " mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " sleep 0.3 mouseup 1";
  return gesture;
}

}  // namespace telvo::launcher::display_test
