// The web views of the program's windows (the launcher window, the
// presentation toolbar and panel): one HTML document given as text, the
// shared settings and safety rules, and the page's messages.
//
//   web_window::ViewOptions options;
//   options.html = page;
//   options.on_message = [](std::string_view text) { ... };
//   auto view = web_window::create_view(context, std::move(options));
//   if (!view) return ...;
//   gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(*view));
//
// Every view gets the same rules (page_guard.h): after its document has
// been committed it goes nowhere else (links, scripts, dropped links and
// files alike; it is no drop target at all), new windows are refused, and
// only messages of its own document, marked with a fresh token of this
// load, reach `on_message`. Clipboard reads are granted, developer tools
// and the context menu are off, and media may play without a gesture.
// WebKit must have been loaded (ui_libraries::webkit()); everything runs on
// the main thread.
#pragma once

#include "common/error.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace telvo::web_window {

struct ViewOptions {
  // The document, shown under a "data:text/html" or "about:blank" address.
  std::string html;
  // Scripts run in the document before its own (after window.ipc exists).
  std::vector<std::string> init_scripts;
  // Each `window.ipc.postMessage` text of the document, in order.
  std::function<void(std::string_view text)> on_message;
  // A view whose web process this one shares (the context is that view's);
  // none: a process of its own in `context`.
  WebKitWebView* share_process_with = nullptr;
};

// A new web view (a floating widget for the caller's window) that has
// started loading `options.html`. The rules live as long as the view.
common::Result<WebKitWebView*> create_view(WebKitWebContext* context, ViewOptions options);

// Keeps a GL driver from storing a shader cache of its own for this process
// and the web processes, which inherit it: it would go into the user's
// cache folder, with modes of its own. Call before the toolkit starts; a
// switch the environment already sets is left as it is.
void keep_driver_caches_off();

// The web processes make their storage with modes of their own: once the
// view's document has loaded, `profile` (its storage folder) is narrowed to
// this user. The owner narrows it again when the view is gone.
void narrow_profile_after_load(WebKitWebView* view, const std::filesystem::path& profile);

}  // namespace telvo::web_window
