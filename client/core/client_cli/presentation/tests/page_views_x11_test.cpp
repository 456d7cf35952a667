// A presentation page view on a private X server stays on its own document:
// a script that sends it to an https:, file: or data: address, or clicks a
// link to one, leaves the page in place, and its messages keep reaching the
// loop with the view's role.
#include "client_cli/presentation/event_loop.h"
#include "client_cli/presentation/linux/page_views.h"
#include "client_cli/presentation/tests/support/window_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace telvo::presentation_ui {
namespace {

using namespace std::chrono_literals;

// Runs each attempt once the page is ready and the one before has been
// answered, collecting the page's texts; ends the loop after the last.
struct Attempts : LoopHandler {
  EventLoop& loop;
  WebKitWebView* view = nullptr;
  struct Attempt {
    std::string tag, script;
  };
  std::vector<Attempt> attempts;
  std::size_t next = 0;
  std::vector<std::string> texts;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 90s;
  explicit Attempts(EventLoop& l) : loop(l) {}
  bool saw(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
  void event(PresentationWindowEvent e) override {
    if (auto* p = std::get_if<PageEvent>(&e); p && p->role == Role::Panel) texts.push_back(p->text);
  }
  void tick() override {
    if (std::chrono::steady_clock::now() > deadline) return loop.exit();
    if (!saw(R"({"local":"ready"})")) return;
    if (next > 0 && !saw("stayed:" + attempts[next - 1].tag) && !saw("foreign")) return;
    if (next == attempts.size()) return loop.exit();
    run_page_script(view, attempts[next++].script);
  }
};

TEST(PageViewsX11, ScriptsAndLinksCannotTakeTheViewElsewhere) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  auto profile = open_profile();
  ASSERT_TRUE(profile) << profile.error().chain_text();
  auto view = page_html(fixed, *profile, (*loop)->proxy(), Role::Panel, Mode::Attendee, {0, 0, 400, 300},
                        kPanelBackground);
  g_object_unref(*profile);
  ASSERT_TRUE(view) << view.error().chain_text();
  gtk_widget_show_all(window);

  Attempts run(**loop);
  run.view = *view;
  const char* targets[] = {"https://example.com/", "file:///etc/hostname",
                           "data:text/html,<script>window.ipc.postMessage('foreign')</script>"};
  const char* ways[] = {"location.href = T", "location.replace(T)",
                        "var a = document.createElement('a'); a.href = T; document.body.appendChild(a); a.click()"};
  for (const char* target : targets) {
    for (const char* how : ways) {
      // Our document carries the mark; a new one would not.
      const std::string tag = std::to_string(run.attempts.size());
      run.attempts.push_back({tag, "window.__mark = '" + tag + "'; var T = " + nlohmann::json(target).dump() + "; " +
                                       how + "; setTimeout(function () { window.ipc.postMessage('stayed:' + "
                                             "window.__mark) }, 300)"});
    }
  }
  (*loop)->run(run, 10ms);
  ASSERT_EQ(run.next, run.attempts.size());
  for (const auto& attempt : run.attempts) EXPECT_TRUE(run.saw("stayed:" + attempt.tag)) << attempt.script;
  EXPECT_FALSE(run.saw("foreign"));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace telvo::presentation_ui
