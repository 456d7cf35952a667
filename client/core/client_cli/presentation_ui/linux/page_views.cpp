/*
 * Creates the web views that show the presentation page and places them inside a GTK container.
 * open_profile comes first, since it checks that the WebKit library loaded and yields the context
 * the views are created in. page_html then builds a view whose messages go to the event loop
 * through the proxy, and place_page_view moves, sizes and shows it. Bounds arrive in physical
 * pixels and are converted to GTK's logical ones.
 */
#include "client_cli/presentation_ui/linux/page_views.h"

#include "client_cli/launcher/linux/ui_libraries.h"
#include "client_cli/launcher/linux/web_view.h"
#include "client_cli/presentation_ui/page/page.h"
#include "client_cli/presentation_ui/windows.h"
#include "common/private_files.h"
#include "connections/identity/data_dir.h"

#include <algorithm>

namespace telvo::presentation_ui {
namespace {

// Dereferences without a check, so it may be used only after open_profile has found the library.
const ui_libraries::WebKitCalls& web() { return **ui_libraries::webkit(); }

// Rounds toward zero: 1921 physical pixels at scale 2 give 960. A scale below 1 counts as 1, which
// also rules out a division by zero.
int logical(std::int64_t physical, int scale) { return static_cast<int>(physical / std::max(scale, 1)); }

}  // namespace

// Creates the folder if needed; an empty result means there is no private place for the profile,
// and callers carry on without one.
std::optional<std::filesystem::path> profile_folder() {
  auto data = connections::default_data_dir();
  if (!data) return std::nullopt;
  auto folder = *data / "presentation-webview";
  if (!common::create_private_folder(folder)) return std::nullopt;
  return folder;
}

common::Result<WebKitWebContext*> open_profile() {
  if (auto calls = ui_libraries::webkit(); !calls) return std::unexpected(calls.error());
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto folder = profile_folder()) {
    manager = static_cast<WebKitWebsiteDataManager*>(
        g_object_new(web().webkit_website_data_manager_get_type(), "base-data-directory", (*folder / "data").c_str(),
                     "base-cache-directory", (*folder / "cache").c_str(), nullptr));
  } else {
    // Without a folder the manager is created with no base directories given, so opening the
    // profile still succeeds.
    manager = static_cast<WebKitWebsiteDataManager*>(g_object_new(web().webkit_website_data_manager_get_type(), nullptr));
  }
  WebKitWebContext* context = web().webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the local one is given up here.
  g_object_unref(manager);
  return context;
}

common::Result<WebKitWebView*> page_html(GtkWidget* parent, WebKitWebContext* profile, const EventLoopProxy& proxy,
                                         Role role, Mode mode, const StageRect& bounds, Rgba background,
                                         WebKitWebView* share_process_with) {
  // Only these two containers place children by coordinates. Testing before the view is created
  // means a refused parent leaves no stray view behind.
  if (parent == nullptr || !(GTK_IS_FIXED(parent) || GTK_IS_LAYOUT(parent))) return common::fail(kPageViewError);
  web_window::ViewOptions options;
  options.html = std::string(presentation_page());
  options.init_scripts = {init_script(role, mode)};
  // The proxy and role are captured by value because the callback outlives this call, and the text
  // is copied because the event is handled later.
  options.on_message = [proxy, role](std::string_view text) { proxy.send(PageEvent{role, std::string(text)}); };
  options.share_process_with = share_process_with;
  auto view = web_window::create_view(profile, std::move(options));
  if (!view) return std::unexpected(view.error().context(kPageViewError));
  if (auto folder = profile_folder()) web_window::narrow_profile_after_load(*view, *folder);
  const GdkRGBA colour{background.red, background.green, background.blue, background.alpha};
  web().webkit_web_view_set_background_color(*view, &colour);
  // The view has to be a child of the container before it can be moved; place_page_view then sets
  // the real position.
  if (GTK_IS_LAYOUT(parent)) gtk_layout_put(GTK_LAYOUT(parent), GTK_WIDGET(*view), 0, 0);
  else gtk_fixed_put(GTK_FIXED(parent), GTK_WIDGET(*view), 0, 0);
  place_page_view(parent, *view, bounds, true);
  return *view;
}

void place_page_view(GtkWidget* parent, WebKitWebView* view, const StageRect& bounds, bool visible) {
  const int scale = gtk_widget_get_scale_factor(parent);
  if (GTK_IS_LAYOUT(parent))
    gtk_layout_move(GTK_LAYOUT(parent), GTK_WIDGET(view), logical(bounds.x, scale), logical(bounds.y, scale));
  else
    gtk_fixed_move(GTK_FIXED(parent), GTK_WIDGET(view), logical(bounds.x, scale), logical(bounds.y, scale));
  // Keeps at least one logical pixel each way: a width of 1 at scale 2 would otherwise become 0.
  gtk_widget_set_size_request(GTK_WIDGET(view), std::max(1, logical(bounds.width, scale)),
                              std::max(1, logical(bounds.height, scale)));
  gtk_widget_set_visible(GTK_WIDGET(view), visible);
}

void narrow_profile() {
  if (auto folder = profile_folder()) common::narrow_private_tree(*folder);
}

// Passes no callback, so the script's result and any error it raises are not reported to the
// caller.
void run_page_script(WebKitWebView* view, const std::string& script) {
  web().webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

}  // namespace telvo::presentation_ui
