// The page views of the presentation windows: one web-view profile per
// child, and a page view for a role and mode whose posted texts reach the
// event loop through its proxy. GTK and WebKit stay in linux/.
#pragma once

#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/window_layout.h"

#include <gtk/gtk.h>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace telvo::presentation_ui {

struct Rgba {
  double red, green, blue, alpha;
};
inline constexpr Rgba kToolbarBackground{41 / 255.0, 42 / 255.0, 47 / 255.0, 1};
inline constexpr Rgba kPanelBackground{31 / 255.0, 31 / 255.0, 35 / 255.0, 1};

// The web-view context of the profile folder (profile_folder()); released
// with g_object_unref. Fails only when WebKit cannot be loaded.
common::Result<WebKitWebContext*> open_profile();

// A page view inside `parent` (a GtkFixed, or a GtkLayout that clips it) at `bounds`
// (physical pixels; the parent's scale divides them), or kPageViewError.
// Given `share_process_with`, another page view of the same profile, the
// new view runs in that view's web process instead of starting its own.
common::Result<WebKitWebView*> page_html(GtkWidget* parent, WebKitWebContext* profile, const EventLoopProxy& proxy,
                                         Role role, Mode mode, const StageRect& bounds, Rgba background,
                                         WebKitWebView* share_process_with = nullptr);

// Moves, sizes and shows or hides a page view; physical pixels.
void place_page_view(GtkWidget* parent, WebKitWebView* view, const StageRect& bounds, bool visible);

// Takes group and other access from the profile folder and everything in
// it; the windows call it when their views are gone (each view also does
// once its page has loaded).
void narrow_profile();

// Runs a script in the page; its result and errors are dropped.
void run_page_script(WebKitWebView* view, const std::string& script);

inline constexpr const char* kFocusChatScript = "window.__focusChat&&__focusChat()";

}  // namespace telvo::presentation_ui
