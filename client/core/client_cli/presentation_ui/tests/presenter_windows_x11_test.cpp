// The presenter's windows on a private X server with their real page views:
// the toolbar sits centred at the top of the presented screen, both windows
// are registered as excluded from capture and a stage grab paints the
// toolbar out, the panel opens at the right of the work area, a chat line
// sent with the panel page's button comes out as a UI action line, and the
// page's stop ends the windows with the recorder's final status; the
// toolbar's tooltip and the chat's recipient list, separate windows of
// their own, are painted out of grabs too, and the list is readable.
#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/tests/support/window_display.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/stage/letterbox.h"
#include "presentation/stage/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

namespace telvo::presentation_ui {
namespace {

using telvo::testing::wait_until;
using namespace std::chrono_literals;
namespace stage = presentation::stage;

struct TestRecorder : RecorderControl {
  std::atomic<bool> stopping{false};
  void carry() override {}
  presentation::recorder::RecorderStatus status() override { return {}; }
  void control(int code, bool) override {
    if (code == 2) stopping = true;
  }
  bool is_stopping() override { return stopping; }
  presentation::recorder::RecorderStatus stop() override {
    presentation::recorder::RecorderStatus s;
    s.state = "stopped";
    s.path = "/rec/presentation.mp4";
    return s;
  }
  common::Result<void> start_file(const std::filesystem::path&) override { return {}; }
};

// What a broadcasting presenter's windows share, over a 1920 x 1080 screen.
struct Broadcast {
  Broadcast() {
    shared.screen = {0, 0, 1920, 1080};
    shared.broadcast = true;
    shared.recorder = &recorder;
    shared.tool = &tool;
    shared.clear = &clear;
    shared.ended = &ended;
  }
  TestRecorder recorder;
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false}, ended{false};
  PresenterShared shared;
};

TEST(PresenterWindowsX11, ToolbarOverTheStageHiddenFromGrabsAndThePanelsActionsPrinted) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  Broadcast b;
  TestRecorder& recorder = b.recorder;
  PresenterShared& shared = b.shared;

  auto out = std::make_unique<testing::CapturedStdout>();
  auto proxy = (*loop)->proxy();
  testing::DriverFailure fail(proxy, PageEvent{Role::Toolbar, R"({"local":"stop"})"});
  std::thread driver([&] {
    const auto toolbar = x.wait_shown(kToolbarWindowTitle);
    if (!toolbar) return fail("no toolbar");
    const auto panel = x.find(kPanelWindowTitle);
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
  EXPECT_EQ(fail.text(), "");
  ASSERT_TRUE(done) << done.error().chain_text();
  EXPECT_EQ(done->state, "stopped");
  EXPECT_TRUE(recorder.stopping);
  EXPECT_TRUE(stage::excluded_windows().empty());
}

// The relative luminance of a 0x00RRGGBB colour.
double luminance(std::uint32_t c) {
  const auto channel = [](std::uint32_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c >> 16 & 0xFF) + 0.7152 * channel(c >> 8 & 0xFF) + 0.0722 * channel(c & 0xFF);
}

// The contrast between the most common colour of the pixels (the ground)
// and the one that differs from it most (the text), 1 to 21.
double text_contrast(const std::vector<std::uint32_t>& pixels) {
  std::map<std::uint32_t, long> counts;
  for (auto p : pixels) ++counts[p];
  std::uint32_t ground = 0;
  long most = 0;
  for (auto [colour, n] : counts)
    if (n > most) most = n, ground = colour;
  double best = 1;
  for (auto [colour, n] : counts) {
    const double a = luminance(colour) + 0.05, b = luminance(ground) + 0.05;
    best = std::max(best, std::max(a, b) / std::min(a, b));
  }
  return best;
}

TEST(PresenterWindowsX11, TheTooltipAndTheRecipientListStayOutOfGrabs) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  Broadcast b;
  PresenterShared& shared = b.shared;

  double contrast = 0;
  double closed_contrast = 0;
  auto proxy = (*loop)->proxy();
  testing::DriverFailure fail(proxy, PageEvent{Role::Toolbar, R"({"local":"stop"})"});
  std::thread driver([&] {
    const auto toolbar = x.wait_shown(kToolbarWindowTitle);
    if (!toolbar) return fail("no toolbar");
    const auto panel = x.find(kPanelWindowTitle);
    if (!panel) return fail("no panel");
    proxy.send(AppStateEvent{nlohmann::json::parse(
        R"({"presenting":{"id":"123456789","title":"Review","state":"live","chatEnabled":true,"chat":[],)"
        R"("attendees":[{"id":"a1","name":"Bob Brown","state":"watching"},{"id":"a2","name":"Cy Chen","state":"watching"}]}})")});
    const auto g = x.geometry(*toolbar);
    if (!g) return fail("toolbar geometry");
    x.xdotool("mousemove " + std::to_string(g->x + int(g->width / 2)) + " 10");
    std::optional<testing::WindowDisplay::Geometry> bar;
    if (!wait_until([&] { return (bar = x.geometry(*toolbar)) && bar->height == 64 && bar->width > 320; }, 20s))
      return fail("the toolbar did not expand");
    // The End button is the bar's last, in the danger colour; Chat is the
    // 58-pixel button before it.
    int end_left = -1;
    if (!wait_until(
            [&] {
              bar = x.geometry(*toolbar);
              const auto row = x.pixels({bar->x, 32, bar->width, 1});
              for (std::size_t i = 0; i < row.size() && end_left < 0; ++i)
                if (row[i] == 0xC4314Bu) end_left = bar->x + int(i);
              return end_left >= 0;
            },
            20s))
      return fail("no End button");

    // Windows of this process that were not there before, as a grab sees them.
    const auto before = x.shown_top_levels();
    const auto new_window = [&](unsigned min_height) -> std::optional<testing::WindowDisplay::Geometry> {
      for (auto w : x.shown_top_levels()) {
        if (std::find(before.begin(), before.end(), w) != before.end() || w == *toolbar || w == *panel) continue;
        if (!stage::window_of_excluded_connection(w)) continue;
        auto wg = x.geometry(w);
        if (wg && wg->height >= min_height) return wg;
      }
      return std::nullopt;
    };
    const auto painted_out = [&](const testing::WindowDisplay::Geometry& area) -> std::string {
      auto grab = stage::create_grab({0, 0, 1920, 1080});
      if (!grab) return "no grab";
      grab->draw_cursor = false;
      auto pixels = stage::grab(*grab);
      if (!pixels) return "grab failed";
      long shown = 0;
      for (unsigned yy = 0; yy < area.height; ++yy) {
        for (unsigned xx = 0; xx < area.width; ++xx) {
          const int sx = area.x + int(xx), sy = area.y + int(yy);
          if (sx < 0 || sy < 0 || sx >= 1920 || sy >= 1080) continue;
          const std::uint8_t* p = pixels->data() + (std::size_t(sy) * 1920 + sx) * 4;
          if (stage::Rgb{p[2], p[1], p[0]} != stage::kBarColour) ++shown;
        }
      }
      return shown == 0 ? "" : std::to_string(shown) + " pixels in the grab";
    };

    // The Chat button's tooltip.
    const int chat_x = end_left - 4 - 29;
    std::optional<testing::WindowDisplay::Geometry> tip;
    if (!wait_until(
            [&] {
              x.xdotool("mousemove " + std::to_string(chat_x) + " 30");
              x.xdotool("mousemove " + std::to_string(chat_x + 1) + " 31");
              return wait_until([&] { return (tip = new_window(8)).has_value(); }, 2s);
            },
            30s, 100ms))
      return fail("no tooltip");
    const auto on_screen = x.pixels(*tip);
    if (std::all_of(on_screen.begin(), on_screen.end(), [](std::uint32_t p) { return p == 0x1B1B1Fu; }))
      return fail("the tooltip is not drawn");
    if (auto seen = painted_out(*tip); !seen.empty()) return fail("tooltip: " + seen);

    // The chat's recipient list, opened with a click on it.
    proxy.send(PageEvent{Role::Toolbar, R"({"local":"panel","panel":"chat"})"});
    if (!wait_until([&] { return x.viewable(*panel); }, 20s)) return fail("the panel did not open");
    const auto pg = x.geometry(*panel);
    // The composer's first row: "To" and the list, above the message box.
    const int list_x = pg->x + 14 + 60, list_y = pg->y + int(pg->height) - 8 - 32 - 6 - 11;
    // Closed, the list shows its choice ("Everyone") readably as well: a
    // strip through the choice's text, inside the list's box.
    (void)wait_until([&] {
      closed_contrast = text_contrast(x.pixels({list_x - 25, list_y - 5, 45, 10}));
      return closed_contrast > 1.5;
    }, 10s);
    std::optional<testing::WindowDisplay::Geometry> list;
    if (!wait_until(
            [&] {
              x.xdotool("mousemove " + std::to_string(list_x) + " " + std::to_string(list_y) + " click 1");
              return wait_until([&] { return (list = new_window(30)).has_value(); }, 3s);
            },
            30s, 100ms))
      return fail("the recipient list did not open");
    // Its three names drawn, and readable.
    std::vector<std::uint32_t> drawn;
    if (!wait_until([&] {
          drawn = x.pixels(*list);
          return text_contrast(drawn) > 1.5;
        }, 20s))
      return fail("the list is not drawn");
    contrast = text_contrast(drawn);
    if (auto seen = painted_out(*list); !seen.empty()) return fail("recipient list: " + seen);
    x.xdotool("key Escape");
    proxy.send(PageEvent{Role::Toolbar, R"({"local":"stop"})"});
  });
  auto done = open_presenter_windows(**loop, shared);
  driver.join();
  EXPECT_EQ(fail.text(), "");
  ASSERT_TRUE(done) << done.error().chain_text();
  // Text on its ground at the contrast that readable text needs, open and
  // closed.
  EXPECT_GE(contrast, 4.5);
  EXPECT_GE(closed_contrast, 4.5);
}

}  // namespace
}  // namespace telvo::presentation_ui
