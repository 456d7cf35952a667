// The web view and StatusNotifier libraries, loaded when the launcher makes
// its window rather than when the program starts.
//
// Every role runs from one executable, and only the launcher shows a page
// or a tray icon. Linked at start, WebKit and what it pulls in (its
// JavaScript engine, speech voices, media and network libraries) would sit
// in the memory of every Host, Controller and worker process as well; here
// they are opened on the first call and stay for the life of the process.
// Their headers still give the types and constants; the functions are
// called through these tables, whose entries have exactly the library's
// signatures.
//
//   auto calls = ui_libraries::webkit();
//   if (!calls) return std::unexpected(calls.error());
//   (*calls)->webkit_web_view_load_html(view, html, nullptr);
#pragma once

#include "common/error.h"

#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

namespace telvo::ui_libraries {

inline constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";
inline constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";

// Each function of WebKit (and of its JavaScript engine, which WebKit
// brings along) that the launcher window calls.
#define TELVO_WEBKIT_CALLS(X)                                        \
  X(webkit_web_view_get_type)                                        \
  X(webkit_website_data_manager_get_type)                            \
  X(webkit_navigation_policy_decision_get_type)                      \
  X(webkit_clipboard_permission_request_get_type)                    \
  X(webkit_web_context_new_with_website_data_manager)                \
  X(webkit_user_content_manager_new)                                 \
  X(webkit_user_content_manager_register_script_message_handler)     \
  X(webkit_user_content_manager_add_script)                          \
  X(webkit_user_script_new)                                          \
  X(webkit_user_script_unref)                                        \
  X(webkit_web_view_get_settings)                                    \
  X(webkit_web_view_load_html)                                       \
  X(webkit_web_view_evaluate_javascript)                             \
  X(webkit_web_view_get_uri)                                         \
  X(webkit_web_view_set_background_color)                            \
  X(webkit_settings_set_enable_developer_extras)                     \
  X(webkit_settings_set_javascript_can_access_clipboard)             \
  X(webkit_settings_set_media_playback_requires_user_gesture)        \
  X(webkit_settings_set_enable_write_console_messages_to_stdout)     \
  X(webkit_navigation_policy_decision_get_navigation_action)         \
  X(webkit_navigation_action_get_request)                            \
  X(webkit_uri_request_get_uri)                                      \
  X(webkit_policy_decision_use)                                      \
  X(webkit_policy_decision_ignore)                                   \
  X(webkit_permission_request_allow)                                 \
  X(webkit_javascript_result_get_js_value)                           \
  X(jsc_value_is_string)                                             \
  X(jsc_value_to_string)

// Each function of the StatusNotifier library the tray icon calls.
#define TELVO_INDICATOR_CALLS(X)              \
  X(app_indicator_get_type)                   \
  X(app_indicator_new_with_path)              \
  X(app_indicator_set_title)                  \
  X(app_indicator_set_menu)                   \
  X(app_indicator_set_secondary_activate_target) \
  X(app_indicator_set_status)

#define TELVO_UI_LIBRARY_ENTRY(name) decltype(&::name) name = nullptr;

struct WebKitCalls {
  TELVO_WEBKIT_CALLS(TELVO_UI_LIBRARY_ENTRY)
};

struct IndicatorCalls {
  TELVO_INDICATOR_CALLS(TELVO_UI_LIBRARY_ENTRY)
};

#undef TELVO_UI_LIBRARY_ENTRY

// WebKit's functions, the library opened on the first call (from any
// thread; later calls return the same table or the same error). The error
// names the library and what the loader said: not installed, or a function
// missing from it.
common::Result<const WebKitCalls*> webkit();

// The StatusNotifier library's functions, loaded in the same way.
common::Result<const IndicatorCalls*> indicator();

}  // namespace telvo::ui_libraries
