#include "client_cli/launcher/linux/web_view.h"

#include "client_cli/launcher/linux/page_guard.h"
#include "client_cli/launcher/linux/ui_libraries.h"
#include "client_cli/launcher/linux/web_rules.h"
#include "common/private_files.h"
#include "connections/signaling/client.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace telvo::web_window {
namespace {

const ui_libraries::WebKitCalls& web() { return **ui_libraries::webkit(); }

struct ViewRules {
  PageGuard guard;
  std::function<void(std::string_view)> on_message;
};

const char* request_address(WebKitNavigationAction* action) {
  const char* uri = web().webkit_uri_request_get_uri(web().webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

WebKitNavigationAction* navigation_of(WebKitPolicyDecision* decision) {
  auto* navigation = G_TYPE_CHECK_INSTANCE_CAST(decision, web().webkit_navigation_policy_decision_get_type(),
                                                WebKitNavigationPolicyDecision);
  return web().webkit_navigation_policy_decision_get_navigation_action(navigation);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& rules = *static_cast<ViewRules*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (rules.guard.allow(request_address(navigation_of(decision)))) web().webkit_policy_decision_use(decision);
    else web().webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    (void)launcher_web::refuse_new_window(request_address(navigation_of(decision)));
    web().webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  (void)launcher_web::refuse_new_window(request_address(action));
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = web().webkit_web_view_get_uri(view);
  static_cast<ViewRules*>(data)->guard.committed(uri ? uri : "");
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* rules = static_cast<ViewRules*>(g_object_get_data(G_OBJECT(view), "telvo-view-rules"));
  if (rules == nullptr || !rules->on_message) return;
  JSCValue* value = web().webkit_javascript_result_get_js_value(result);
  if (!web().jsc_value_is_string(value)) return;
  char* text = web().jsc_value_to_string(value);
  const char* uri = web().webkit_web_view_get_uri(view);
  if (text != nullptr) {
    if (auto accepted = rules->guard.accept(uri ? uri : "", text)) rules->on_message(*accepted);
  }
  g_free(text);
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(request, web().webkit_clipboard_permission_request_get_type())) {
    web().webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

// Nothing dragged onto the view is taken, whatever drop support the view
// would set up again.
gboolean refuse_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = web().webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr);
  web().webkit_user_content_manager_add_script(content, script);
  web().webkit_user_script_unref(script);
}

}  // namespace

common::Result<WebKitWebView*> create_view(WebKitWebContext* context, ViewOptions options) {
  if (auto calls = ui_libraries::webkit(); !calls) return std::unexpected(calls.error());
  auto* rules = new ViewRules{PageGuard(signaling::new_device_token()), std::move(options.on_message)};

  WebKitUserContentManager* content = web().webkit_user_content_manager_new();
  if (!web().webkit_user_content_manager_register_script_message_handler(content, "ipc")) {
    g_object_unref(content);
    delete rules;
    return common::fail("the page message handler could not be registered");
  }
  add_script(content, rules->guard.bridge_script());
  for (const std::string& source : options.init_scripts) add_script(content, source);

  // A related view lives in the other view's web process and context.
  GObject* made = options.share_process_with != nullptr
                      ? G_OBJECT(g_object_new(web().webkit_web_view_get_type(), "related-view",
                                              options.share_process_with, "user-content-manager", content, nullptr))
                      : G_OBJECT(g_object_new(web().webkit_web_view_get_type(), "web-context", context,
                                              "user-content-manager", content, nullptr));
  auto* view = G_TYPE_CHECK_INSTANCE_CAST(made, web().webkit_web_view_get_type(), WebKitWebView);
  g_object_set_data_full(G_OBJECT(view), "telvo-view-rules", rules,
                         [](gpointer p) { delete static_cast<ViewRules*>(p); });
  // The content manager lives with the view; its message handler finds the
  // rules through the view, so a message after the view has gone finds none.
  g_signal_connect_object(content, "script-message-received::ipc", G_CALLBACK(on_message), view,
                          static_cast<GConnectFlags>(0));
  g_object_unref(content);

  WebKitSettings* settings = web().webkit_web_view_get_settings(view);
  web().webkit_settings_set_enable_developer_extras(settings, FALSE);
  web().webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  web().webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  web().webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), rules);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), rules);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_drop), nullptr);

  web().webkit_web_view_load_html(view, options.html.c_str(), nullptr);
  return view;
}

void keep_driver_caches_off() {
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  ::setenv("MESA_GLSL_CACHE_DISABLE", "true", 0);
}

void narrow_profile_after_load(WebKitWebView* view, const std::filesystem::path& profile) {
  g_signal_connect_data(view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_FINISHED)
                            common::narrow_private_tree(*static_cast<std::filesystem::path*>(data));
                        }),
                        new std::filesystem::path(profile),
                        +[](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); },
                        GConnectFlags{});
}

}  // namespace telvo::web_window
