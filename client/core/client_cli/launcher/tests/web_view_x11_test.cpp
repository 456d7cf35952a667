// The guarded web view in this process on the fixture's display: its own
// document's messages arrive, a message without its bridge's mark or from a
// view that no longer shows its document does not, and a script cannot take
// the view to another document.
#include "client_cli/launcher/linux/ui_libraries.h"
#include "client_cli/launcher/linux/web_view.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvo::web_window {
namespace {

using namespace std::chrono_literals;

const ui_libraries::WebKitCalls& web() { return **ui_libraries::webkit(); }

bool serve_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && !done())
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

// A window of the test with one guarded view of `html`.
class TestPage {
public:
  explicit TestPage(const std::string& html) {
    auto* manager = static_cast<WebKitWebsiteDataManager*>(
        g_object_new(web().webkit_website_data_manager_get_type(), "base-data-directory",
                     (dir_.path() / "data").c_str(), "base-cache-directory", (dir_.path() / "cache").c_str(), nullptr));
    WebKitWebContext* context = web().webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    ViewOptions options;
    options.html = html;
    options.on_message = [this](std::string_view text) { messages.emplace_back(text); };
    auto view = create_view(context, std::move(options));
    g_object_unref(context);
    EXPECT_TRUE(view) << (view ? "" : view.error().chain_text());
    if (!view) return;
    view_ = *view;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~TestPage() {
    if (window_) gtk_widget_destroy(window_);
  }
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  bool ready() const { return view_ != nullptr; }
  std::string uri() const {
    const char* u = web().webkit_web_view_get_uri(view_);
    return u ? u : "";
  }
  bool received(const std::string& text) const {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  bool wait_for(const std::string& text) {
    return serve_until([&] { return received(text); });
  }
  void run(const std::string& script) {
    web().webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
  }

  std::vector<std::string> messages;

private:
  testing::TempDir dir_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

class WebViewX11 : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(testing::use_xvfb_display().empty());
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto calls = ui_libraries::webkit();
    ASSERT_TRUE(calls) << calls.error().chain_text();
  }
};

TEST_F(WebViewX11, OnlyOurDocumentsMarkedMessagesArrive) {
  TestPage page(
      "<title>own</title><script>"
      "window.webkit.messageHandlers.ipc.postMessage('forged, without the mark');"
      "window.ipc.postMessage('first');"
      "</script>");
  ASSERT_TRUE(page.ready());
  ASSERT_TRUE(page.wait_for("first"));
  page.run("window.ipc.postMessage('second')");
  ASSERT_TRUE(page.wait_for("second"));
  EXPECT_EQ(page.messages, (std::vector<std::string>{"first", "second"}));

  // The view no longer shows our document's address: even the bridge's own
  // messages are dropped from then on ('marker' only shows the script ran).
  page.run("history.pushState(null, '', 'about:blank#elsewhere'); window.ipc.postMessage('after moving');"
           "window.webkit.messageHandlers.ipc.postMessage('marker')");
  ASSERT_TRUE(serve_until([&] { return page.uri() == "about:blank#elsewhere"; })) << page.uri();
  page.run("history.replaceState(null, '', 'about:blank')");
  ASSERT_TRUE(serve_until([&] { return page.uri() == "about:blank"; })) << page.uri();
  page.run("window.ipc.postMessage('back home')");
  ASSERT_TRUE(page.wait_for("back home"));
  EXPECT_FALSE(page.received("after moving"));
  EXPECT_FALSE(page.received("marker"));
}

TEST_F(WebViewX11, AScriptCannotTakeTheViewToAnotherDocument) {
  TestPage page("<title>own</title><script>window.ipc.postMessage('loaded')</script>");
  ASSERT_TRUE(page.ready());
  ASSERT_TRUE(page.wait_for("loaded"));
  page.messages.clear();
  struct Attempt {
    const char* name;
    const char* script;
  } attempts[] = {
      {"location", "location.href = 'data:text/html,<title>foreign</title><script>window.ipc.postMessage(\"navigated:\" + document.title)</script>'"},
      {"link", "var a = document.createElement('a'); a.href = 'data:text/html,<title>foreign</title><script>window.ipc.postMessage(\"navigated:\" + document.title)</script>'; document.body.appendChild(a); a.click()"},
      {"reload", "location.reload()"},
  };
  for (const auto& attempt : attempts) {
    // Had the view left, our document (and its timer) would be gone.
    page.run(std::string(attempt.script) + "; setTimeout(function(){window.ipc.postMessage('stayed:' + document.title)}, 300)");
    ASSERT_TRUE(serve_until([&] {
      return page.received("stayed:own") || page.received("navigated:foreign") || page.received("loaded");
    })) << attempt.name;
    EXPECT_TRUE(page.received("stayed:own")) << attempt.name;
    EXPECT_FALSE(page.received("navigated:foreign")) << attempt.name;
    EXPECT_EQ(page.uri(), "about:blank") << attempt.name;
    EXPECT_FALSE(page.received("loaded")) << attempt.name << ": our document was loaded again";
    page.messages.clear();
  }
}

}  // namespace
}  // namespace telvo::web_window
