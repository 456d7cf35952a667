// A presentation page view on a private X server stays on its own document:
// a script that sends it to an https:, file: or data: address, or clicks a
// link to one, leaves the page in place, a link dropped on it is refused,
// and its messages keep reaching the loop with the view's role.
#include "client_cli/launcher/tests/support/drag_source.h"
#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/linux/page_views.h"
#include "client_cli/presentation_ui/tests/support/window_display.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace telvo::presentation_ui {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs each attempt's script once the page is ready, the attempt before has
// been answered and the attempt's own precondition holds, collecting the
// page's texts; ends the loop after the last.
struct Attempts : LoopHandler {
  struct Attempt {
    std::string tag, script;
    std::function<bool()> ready = [] { return true; };
  };
  EventLoop& loop;
  WebKitWebView* view = nullptr;
  std::vector<Attempt> attempts;
  std::size_t next = 0;
  std::vector<std::string> texts;
  SteadyClock::time_point deadline = SteadyClock::now() + 90s;
  explicit Attempts(EventLoop& l) : loop(l) {}
  bool saw(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
  void event(PresentationWindowEvent e) override {
    if (auto* p = std::get_if<PageEvent>(&e); p && p->role == Role::Panel) texts.push_back(p->text);
  }
  void tick() override {
    if (SteadyClock::now() > deadline) return loop.exit();
    if (!saw(R"({"local":"ready"})")) return;
    if (next > 0 && !saw("stayed:" + attempts[next - 1].tag)) return;
    if (next == attempts.size()) return loop.exit();
    if (!attempts[next].ready()) return;
    run_page_script(view, attempts[next++].script);
  }
};

std::string marked(const std::string& tag, const std::string& action) {
  // Our document carries the mark; a new one would not.
  return "window.__mark = '" + tag + "'; " + action +
         "; setTimeout(function () { window.ipc.postMessage('stayed:' + window.__mark) }, 300)";
}

TEST(PageViewsX11, ScriptsLinksAndDropsCannotTakeTheViewElsewhere) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 300, 200);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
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
  for (const char* target : targets)
    for (const char* how : ways) {
      const std::string tag = std::to_string(run.attempts.size());
      run.attempts.push_back({tag, marked(tag, "var T = " + nlohmann::json(target).dump() + "; " + how)});
    }

  // A link dragged from a window of the test onto the view, as a user's
  // mouse would: the view is no drop target, and the page stays.
  static const char* kDropped = "data:text/html,%3Cscript%3Ewindow.ipc.postMessage('foreign')%3C/script%3E";
  launcher::display_test::DragOutcome outcome;
  GtkWidget* source = launcher::display_test::drag_source(outcome, kDropped);
  std::atomic<bool> moved{false};
  std::thread mouse;
  run.attempts.push_back({"dropped", marked("dropped", "0"), [&] {
                            if (!mouse.joinable() && gtk_widget_get_mapped(source))
                              mouse = std::thread([&] {
                                x.xdotool(launcher::display_test::drag_gesture(500, 350));
                                moved = true;
                              });
                            return moved && (outcome.ended || outcome.failed);
                          }});

  (*loop)->run(run, 10ms);
  if (mouse.joinable()) mouse.join();
  ASSERT_EQ(run.next, run.attempts.size());
  for (const auto& attempt : run.attempts) EXPECT_TRUE(run.saw("stayed:" + attempt.tag)) << attempt.script;
  EXPECT_FALSE(run.saw("foreign"));
  EXPECT_TRUE(outcome.began);
  ASSERT_TRUE(outcome.failed.has_value()) << "the view took the drop";
  EXPECT_EQ(*outcome.failed, GTK_DRAG_RESULT_NO_TARGET);
  gtk_widget_destroy(source);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace telvo::presentation_ui

namespace telvo::presentation_ui {
namespace {

// Once a process has its window loop, a UI action line for a launcher that
// has gone fails as a value instead of ending the process with SIGPIPE.
TEST(PageViewsX11, ALineToAGoneLauncherFailsWithoutEndingTheProcess) {
  ASSERT_TRUE(testing::window_display().ready());
  std::signal(SIGPIPE, SIG_DFL);
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(ends[1], 1);
  ::close(ends[1]);
  PageMessage m;
  m.action = "watch_command";
  const Forwarded result = forward_action(m, allowed_actions(Mode::Attendee));
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(result, Forwarded::WriteFailed);
}

}  // namespace
}  // namespace telvo::presentation_ui
