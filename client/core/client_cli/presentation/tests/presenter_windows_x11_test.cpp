// The presenter's windows on a private X server with their real page views:
// the toolbar sits centred at the top of the presented screen, both windows
// are registered as excluded from capture and a stage grab paints the
// toolbar out, the panel opens at the right of the work area, a chat line
// sent with the panel page's button comes out as a UI action line, and the
// page's stop ends the windows with the recorder's final status.
#include "client_cli/presentation/event_loop.h"
#include "client_cli/presentation/tests/support/window_display.h"
#include "client_cli/presentation/windows.h"
#include "presentation/stage/letterbox.h"
#include "presentation/stage/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace telvo::presentation_ui {
namespace {

using telvo::testing::wait_until;
using namespace std::chrono_literals;
namespace stage = presentation::stage;

struct TestRecorder : RecorderControl {
  std::atomic<bool> stopping{false};
  presentation::RecorderStatus status() override { return {}; }
  void control(int code, bool) override {
    if (code == 2) stopping = true;
  }
  bool is_stopping() override { return stopping; }
  presentation::RecorderStatus stop() override {
    presentation::RecorderStatus s;
    s.state = "stopped";
    s.path = "/rec/presentation.mp4";
    return s;
  }
  common::Result<void> start_file(const std::filesystem::path&) override { return {}; }
};

TEST(PresenterWindowsX11, ToolbarOverTheStageHiddenFromGrabsAndThePanelsActionsPrinted) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  TestRecorder recorder;
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false}, ended{false};
  PresenterShared shared;
  shared.screen = {0, 0, 1920, 1080};
  shared.broadcast = true;
  shared.recorder = &recorder;
  shared.tool = &tool;
  shared.clear = &clear;
  shared.ended = &ended;

  std::string failure;
  auto out = std::make_unique<testing::CapturedStdout>();
  auto proxy = (*loop)->proxy();
  std::thread driver([&] {
    auto fail = [&](const std::string& what) {
      failure = what;
      proxy.send(PageEvent{Role::Toolbar, R"({"local":"stop"})"});
    };
    std::optional<testing::Window> toolbar, panel;
    if (!wait_until([&] { return (toolbar = x.find(kToolbarWindowTitle)) && x.viewable(*toolbar); }, 30s))
      return fail("no toolbar");
    panel = x.find(kPanelWindowTitle);
    if (!panel || x.viewable(*panel)) return fail("the panel is not made hidden");
    auto g = x.geometry(*toolbar);
    if (!g || g->y != 0 || g->x + static_cast<int>(g->width / 2) != 960) return fail("toolbar position");
    const auto excluded = stage::excluded_windows();
    for (auto w : {*toolbar, *panel})
      if (std::find(excluded.begin(), excluded.end(), w) == excluded.end()) return fail("not excluded");

    // The screen shows the toolbar; the stage grab shows the bar colour there.
    const int tx = g->x + static_cast<int>(g->width / 2), ty = static_cast<int>(g->height / 2);
    if (!wait_until([&] { return x.pixel(tx, ty) != 0; }, 20s)) return fail("toolbar not drawn");
    auto grab = stage::create_grab({0, 0, 1920, 1080});
    if (!grab) return fail("no grab");
    grab->draw_cursor = false;
    auto pixels = stage::grab(*grab);
    if (!pixels) return fail("grab failed");
    const std::uint8_t* p = pixels->data() + (static_cast<std::size_t>(ty) * 1920 + tx) * 4;
    const stage::Rgb seen{p[2], p[1], p[0]};
    if (seen != stage::kBarColour) return fail("the toolbar shows in the grab");
    const std::uint32_t shown = x.pixel(tx, ty);
    if (shown == 0x1B1B1Fu) return fail("the screen itself shows no toolbar");

    // The panel, as its Chat button asks, over a live presentation.
    proxy.send(AppStateEvent{nlohmann::json::parse(
        R"({"presenting":{"id":"123456789","title":"Review","state":"live","attendees":[],"chat":[],"chatEnabled":true}})")});
    proxy.send(PageEvent{Role::Toolbar, R"({"local":"panel","panel":"chat"})"});
    if (!wait_until([&] { return x.viewable(*panel); }, 20s)) return fail("the panel did not open");
    auto pg = x.geometry(*panel);
    if (!pg || pg->x != 1528 || pg->y != 76 || pg->width != 380 || pg->height != 992)
      return fail("panel geometry " + (pg ? std::to_string(pg->x) + "," + std::to_string(pg->y) + " " +
                                                std::to_string(pg->width) + "x" + std::to_string(pg->height)
                                          : std::string("none")));
    const int row_y = pg->y + 992 - 8 - 16;
    const std::string head =
        R"({"action":"presentation_command","event":"ui","notes":"{\"command\":\"chat\",\"text\":\"hel)";
    const bool sent = wait_until(
        [&] {
          x.xdotool("windowfocus --sync " + std::to_string(*panel));
          x.xdotool("mousemove " + std::to_string(pg->x + 100) + " " + std::to_string(row_y) + " click 1");
          x.xdotool("type --delay 10 'hello all'");
          x.xdotool("mousemove " + std::to_string(pg->x + 380 - 14 - 16) + " " + std::to_string(row_y) + " click 1");
          return wait_until([&] { return out->text().find(head) != std::string::npos; }, 3s);
        },
        40s, 100ms);
    if (!sent) return fail("no UI action line: " + out->text());
    if (out->text().find(R"(\",\"to\":\"all\"}"})") == std::string::npos) return fail("line " + out->text());

    // The toolbar's own buttons: the pointer over the pill expands it, End
    // (the bar's last button) asks, and End presentation stops the recorder.
    x.xdotool("mousemove " + std::to_string(tx) + " " + std::to_string(ty));
    std::optional<testing::WindowDisplay::Geometry> bar;
    if (!wait_until([&] { return (bar = x.geometry(*toolbar)) && bar->height == 64 && bar->width > 320; }, 20s))
      return fail("the toolbar did not expand");
    const int right = bar->x + static_cast<int>(bar->width);
    x.xdotool("mousemove " + std::to_string(right - 10 - 30) + " 32 click 1");
    std::optional<testing::WindowDisplay::Geometry> confirm;
    if (!wait_until([&] { return (confirm = x.geometry(*toolbar)) && confirm->width != bar->width; }, 20s))
      return fail("no confirmation");
    const bool stopped = wait_until(
        [&] {
          if (auto now = x.geometry(*toolbar))
            x.xdotool("mousemove " + std::to_string(now->x + static_cast<int>(now->width) - 14 - 40) + " 32 click 1");
          return wait_until([&] { return recorder.stopping.load(); }, 2s);
        },
        20s, 100ms);
    if (!stopped) return fail("End presentation did not stop the recorder");
  });
  auto done = open_presenter_windows(**loop, shared);
  driver.join();
  out.reset();
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(done) << done.error().chain_text();
  EXPECT_EQ(done->state, "stopped");
  EXPECT_TRUE(recorder.stopping);
  EXPECT_TRUE(stage::excluded_windows().empty());
}

}  // namespace
}  // namespace telvo::presentation_ui
