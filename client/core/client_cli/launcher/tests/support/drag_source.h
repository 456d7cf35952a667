// A drag source of the test's own for drops onto a window under Xvfb: a
// small window at the screen's top left whose area carries a link as a URI
// list and as text, and the xdotool gesture a user's mouse makes from it to
// a point.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace telvo::launcher::display_test {

struct DragOutcome {
  bool began = false;
  bool ended = false;
  std::optional<GtkDragResult> failed;
};

// `uri` must outlive the window.
GtkWidget* drag_source(DragOutcome& outcome, const char* uri);

// Press on the source, move past the drag threshold, travel to (x, y),
// linger over it, let go.
std::string drag_gesture(int x, int y);

}  // namespace telvo::launcher::display_test
