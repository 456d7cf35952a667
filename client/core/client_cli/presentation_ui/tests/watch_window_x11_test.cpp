// The attendee window on a private X server with its real page views:
// pictures pushed through the session's queue are painted letterboxed into
// the client area, the pause sign darkens them, the client area is told to
// the decoder and a picture of the size it takes there is copied 1:1, a chat line typed into the
// panel page and sent with its button comes out as a UI action line, and the
// web-view profile folder is private; both page views share one web
// process.
#include "client_cli/presentation_ui/event_loop.h"
#include "client_cli/presentation_ui/tests/support/window_display.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/color/convert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace telvo::presentation_ui {
namespace {

namespace watch = presentation::watch;
using telvo::testing::wait_until;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Review \u2014 Ann \u00b7 OVRA Telvo";

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

bool near(std::uint32_t pixel, std::uint32_t expected, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(channel(pixel, shift) - channel(expected, shift)) > tolerance) return false;
  return true;
}

// The processes below this one whose name is `name` (as /proc's stat gives
// it, cut to 15 characters).
int descendants_named(const std::string& name) {
  std::map<int, int> parent;
  std::map<int, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(pid)] = ppid;
    names[std::stoi(pid)] = text.substr(open + 1, close - open - 1);
  }
  int count = 0;
  for (const auto& [pid, n] : names) {
    if (n != name) continue;
    for (int p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == ::getpid()) {
        ++count;
        break;
      }
  }
  return count;
}

TEST(WatchWindowX11, PaintsPicturesThePauseSignAndPrintsThePagesActions) {
  auto& x = testing::window_display();
  ASSERT_TRUE(x.ready());
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().chain_text();
  auto media = std::make_shared<watch::WatchMedia>();
  auto state = std::make_shared<watch::WatchState>();
  state->data.state = "watching";
  state->data.title = "Review";
  state->data.presenter_name = "Ann";
  watch::WatchHandle session(media, state, watch::Clock::now);

  // One 320 x 180 picture of a single colour, and the colour it shows as.
  const std::uint32_t w = 320, h = 180;
  std::vector<std::uint8_t> nv12(w * h * 3 / 2);
  std::fill(nv12.begin(), nv12.begin() + w * h, 120);
  for (std::size_t i = w * h; i < nv12.size(); i += 2) nv12[i] = 70, nv12[i + 1] = 190;
  std::vector<std::uint32_t> bgra;
  ASSERT_TRUE(presentation::color::nv12_to_bgra(nv12, w, h, w, h, bgra));
  const std::uint32_t colour = bgra[0] & 0xFFFFFF;
  media->pictures.push(watch::WatchPicture{bgra, 10'000'000, w, h});

  auto out = std::make_unique<testing::CapturedStdout>();
  auto proxy = (*loop)->proxy();
  testing::DriverFailure fail(proxy, PageEvent{Role::Toolbar, R"({"local":"leave"})"});
  std::thread driver([&] {
    const auto window = x.wait_shown(kTitle);
    if (!window) return fail("no attendee window");
    auto g = x.geometry(*window);
    if (!g || g->width != 1280 || g->height != 760) return fail("window size");
    // The picture fills the width (1280 x 720 between two 20-pixel bars).
    const int px = g->x + 100, py = g->y + 400;
    if (!wait_until([&] { return near(x.pixel(px, py), colour, 3); }, 20s))
      return fail("picture not painted: " + std::to_string(x.pixel(px, py)));
    if (x.pixel(g->x + 100, g->y + 5) != 0x1B1B1F) return fail("bar above the picture");
    {
      std::lock_guard lock(state->mutex);
      state->data.paused = true;
    }
    auto dark = [&] {
      const auto p = x.pixel(px, py);
      for (int shift : {0, 8, 16}) {
        const double ratio = channel(p, shift) / std::max(1.0, double(channel(colour, shift)));
        if (channel(colour, shift) > 40 && (ratio < 0.25 || ratio > 0.45)) return false;
      }
      return true;
    };
    if (!wait_until(dark, 20s)) return fail("not darkened: " + std::to_string(x.pixel(px, py)));
    // The sign's two white bars (picture columns 144-154 and 166-176, rows
    // 67-111, four times as large on the screen) with the dark gap between.
    if (!near(x.pixel(g->x + 598, g->y + 376), 0xFFFFFF, 8) || !near(x.pixel(g->x + 686, g->y + 376), 0xFFFFFF, 8))
      return fail("no pause sign");
    if (near(x.pixel(g->x + 640, g->y + 376), 0xFFFFFF, 60)) return fail("no gap in the pause sign");

    // The window told the decoder its client area, and a picture decoded
    // at the size it takes there (1280 x 720) reaches the screen pixel for
    // pixel: the paint copies it without scaling.
    if (watch::shown_size(*media, 1920, 1080) != std::pair<std::uint32_t, std::uint32_t>{1280, 720})
      return fail("client area not published");
    std::vector<std::uint32_t> checker(1280 * 720);
    for (std::uint32_t cy = 0; cy < 720; ++cy)
      for (std::uint32_t cx = 0; cx < 1280; ++cx)
        checker[cy * 1280 + cx] = ((cx + cy) % 2 ? 0x00F02010u : 0x000FD0E0u) ^ ((cx * 7 + cy * 13) & 0x0F0F0F);
    {
      std::lock_guard lock(state->mutex);
      state->data.paused = false;
    }
    media->pictures.push(watch::WatchPicture{checker, 10'000'001, 1280, 720});
    auto copied = [&] {
      for (int cy = 300; cy < 304; ++cy)
        for (int cx = 100; cx < 104; ++cx)
          if (x.pixel(g->x + cx, g->y + 20 + cy) != checker[std::size_t(cy) * 1280 + cx]) return false;
      return true;
    };
    if (!wait_until(copied, 20s)) return fail("not copied 1:1: " + std::to_string(x.pixel(g->x + 100, g->y + 320)));
    for (int cy : {100, 377, 650})
      for (int cx : {0, 1, 333, 800, 1279})
        if (x.pixel(g->x + cx, g->y + 20 + cy) != checker[std::size_t(cy) * 1280 + cx])
          return fail("pixel " + std::to_string(cx) + "," + std::to_string(cy) + " not the picture's");

    // Both page views run in one web process.
    if (int n = descendants_named("WebKitWebProces"); n != 1) return fail(std::to_string(n) + " web processes");

    // The panel opens as its Chat button asks; a line typed into it and sent
    // with the send button reaches the launcher as a UI action line.
    proxy.send(PageEvent{Role::Toolbar, R"({"local":"panel","panel":"chat"})"});
    const int send_x = g->x + 910 + 360 - 14 - 16, send_y = g->y + 70 + 680 - 8 - 16;
    const std::string head = R"({"action":"watch_command","event":"ui","notes":"{\"command\":\"chat\",\"text\":\"hel)";
    const std::string tail = R"(\",\"to\":\"all\"}"})";
    // The keys reach the page on their own queue, so the click may overtake
    // the last of them: the line holds what had arrived.
    const bool sent = wait_until(
        [&] {
          x.xdotool("windowfocus --sync " + std::to_string(*window));
          x.xdotool("mousemove " + std::to_string(g->x + 1000) + " " + std::to_string(send_y) + " click 1");
          x.xdotool("type --delay 10 'hello there'");
          x.xdotool("mousemove " + std::to_string(send_x) + " " + std::to_string(send_y) + " click 1");
          return wait_until([&] { return out->text().find(head) != std::string::npos; }, 3s);
        },
        40s, 100ms);
    if (!sent) return fail("no UI action line: " + out->text());
    const std::string first = out->text();
    if (first.find(tail) == std::string::npos) return fail("line: " + first);
    // Return after the text, on the same queue, sends all of it.
    x.xdotool("mousemove " + std::to_string(g->x + 1000) + " " + std::to_string(send_y) + " click 1");
    x.xdotool("type --delay 10 'all of it'");
    x.xdotool("key Return");
    const std::string line =
        R"({"action":"watch_command","event":"ui","notes":"{\"command\":\"chat\",\"text\":\"all of it\",\"to\":\"all\"}"})";
    if (!wait_until([&] { return out->text().find(line + "\n") != std::string::npos; }, 20s))
      return fail("no line after Return: " + out->text());
    proxy.send(PageEvent{Role::Toolbar, R"({"local":"leave"})"});
  });
  auto done = open_watch_window(**loop, session, std::nullopt);
  driver.join();
  out.reset();
  EXPECT_TRUE(done) << done.error().chain_text();
  EXPECT_EQ(fail.text(), "");
  EXPECT_FALSE(proxy.send(AppStateEvent{nullptr}));  // the loop has ended

  struct stat st {};
  ASSERT_EQ(::stat((x.home() / "LOCALAPPDATA" / "Telvo" / "presentation-webview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace telvo::presentation_ui
