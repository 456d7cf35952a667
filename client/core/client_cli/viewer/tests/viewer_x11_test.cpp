// The viewer window on a real X server: the in-process Host streams a known
// picture, the test looks at the window, types and clicks into it with
// xdotool and closes it the way a window manager would.
#include "client_cli/controller/controller.h"

#include "client_cli/controller/tests/support/test_host.h"
#include "client_cli/host/tests/support/x11_support.h"
#include "support/test_support.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace telvo::lib {
namespace {

using telvo::testing::run_command;

using namespace controller_testing;

// The first window whose name is `title`, waiting up to 30 s (a loaded
// machine may take that long to start a session and map its window).
unsigned long find_window(const std::string& title) {
  for (int i = 0; i < 300; ++i) {
    const std::string out = run_command("xdotool search --name '^" + title + "$' 2>/dev/null");
    if (!out.empty()) return std::stoul(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// "r,g,b" of one pixel of the window.
std::string pixel(unsigned long window, int x, int y) {
  const std::string out = run_command("import -window " + std::to_string(window) + " -crop 1x1+" +
                                      std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  const auto open = out.find('(', out.find('\n'));
  const auto close = out.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return out;
  std::string rgb = out.substr(open + 1, close - open - 1);
  std::erase(rgb, ' ');
  return rgb;
}

struct Received {
  std::mutex mutex;
  std::vector<InputEvent> input;
  std::vector<ControlMessage> control;
};

bool has_key(Received& r, std::uint32_t usage, int state) {
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.input) {
    if (e.has_key_event() && e.key_event().key_code() == usage && e.key_event().state() == state) return true;
  }
  return false;
}

bool has_button(Received& r, int button, int state) {
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.input) {
    if (e.has_mouse_button_event() && e.mouse_button_event().button() == button &&
        e.mouse_button_event().state() == state) {
      return true;
    }
  }
  return false;
}

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 100; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A key frame of a w x h RGBA picture.
VideoPacket key_frame_of(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
  std::string data(ZSTD_compressBound(pixels.size()), '\0');
  data.resize(ZSTD_compress(data.data(), data.size(), pixels.data(), pixels.size(), 1));
  VideoPacket packet = key_frame(w, h, 0);
  packet.set_data(std::move(data));
  return packet;
}

// A picture of two halves: magenta-ish left, teal right.
VideoPacket two_halves(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 200 : 20;
      p[1] = left ? 30 : 160;
      p[2] = left ? 90 : 150;
      p[3] = 255;
    }
  }
  return key_frame_of(w, h, pixels);
}

// One viewer session on the fixture's second display against the
// in-process Host, which sends `picture` and records what the viewer sends.
class ViewerRun {
public:
  ViewerRun(const std::string& name, VideoPacket picture)
      : title_("telvo-viewer-" + name + "-" + std::to_string(::getpid())) {
    display_ = telvo::testing::use_xvfb_display(1);
    ::setenv("TELVO_VIEWER_LABEL", title_.c_str(), 1);
    ControllerOptions options;
    options.address = run_.address();
    session_ = std::thread([this, options = std::move(options), picture = std::move(picture)]() mutable {
      result_ = run_.run(std::move(options), [this, &picture](HostConn& c) -> boost::asio::awaitable<void> {
        co_await c.send(auth_result(true));
        co_await c.send(proto::new_session_message(std::move(picture)));
        // Pictures the test hands over later go out beside the reading.
        auto executor = co_await boost::asio::this_coro::executor;
        auto reading = std::make_shared<std::atomic<bool>>(true);
        auto sending = std::make_shared<std::atomic<bool>>(true);
        boost::asio::co_spawn(
            executor,
            [this, &c, reading, sending]() -> boost::asio::awaitable<void> {
              boost::asio::steady_timer nap(co_await boost::asio::this_coro::executor);
              while (*reading) {
                std::vector<VideoPacket> due;
                {
                  std::lock_guard lock(later_mutex_);
                  due.swap(later_);
                }
                for (auto& p : due) co_await c.send(proto::new_session_message(std::move(p)));
                nap.expires_after(std::chrono::milliseconds(10));
                co_await nap.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
              }
              *sending = false;
            },
            boost::asio::detached);
        while (auto m = co_await c.recv()) {
          std::lock_guard lock(received.mutex);
          if (m->has_input_event()) received.input.push_back(m->input_event());
          if (m->has_control_message()) received.control.push_back(m->control_message());
        }
        // The sender must not outlive the connection.
        *reading = false;
        boost::asio::steady_timer settle(executor);
        while (*sending) {
          settle.expires_after(std::chrono::milliseconds(5));
          co_await settle.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
      });
      finished_ = true;
    });
    window_ = find_window(title_);
    // A session that ended without a window says why.
    if (window_ == 0 && finished_) {
      session_.join();
      ADD_FAILURE() << "the viewer ended before its window appeared: "
                    << (result_ ? std::string("without an error") : result_.error().chain_text());
    }
  }
  ~ViewerRun() {
    if (session_.joinable()) (void)close();
    ::unsetenv("TELVO_VIEWER_LABEL");
  }

  // Has the Host send another picture.
  void send_later(VideoPacket packet) {
    std::lock_guard lock(later_mutex_);
    later_.push_back(std::move(packet));
  }

  // The viewer's window, 0 when it did not appear.
  unsigned long window() const { return window_; }
  const std::string& display() const { return display_; }
  // Closes the window the way a window manager would; the session's result.
  common::Result<void> close() {
    if (window_ != 0) testing::send_window_delete("", window_);
    session_.join();
    return result_;
  }

  Received received;

private:
  std::string title_;
  std::string display_;
  SessionRun run_;
  std::thread session_;
  common::Result<void> result_ = common::fail("not finished");
  unsigned long window_ = 0;
  std::atomic<bool> finished_{false};
  std::mutex later_mutex_;
  std::vector<VideoPacket> later_;
};

TEST(ViewerX11Test, ShowsThePictureForwardsKeysAndClicksAndClosesCleanly) {
  ViewerRun viewer("test", two_halves(640, 360));
  Received& received = viewer.received;
  const unsigned long window = viewer.window();
  ASSERT_NE(window, 0u) << "viewer window did not appear";
  // The picture is shown unscaled below the menu bar: left half magenta,
  // right half teal.
  EXPECT_TRUE(eventually([&] { return pixel(window, 100, 200) == "200,30,90"; })) << pixel(window, 100, 200);
  EXPECT_EQ(pixel(window, 500, 200), "20,160,150");
  // The window carries the program's icon at the large and the small size.
  const std::string icon = run_command("xprop -id " + std::to_string(window) + " _NET_WM_ICON 2>/dev/null");
  EXPECT_NE(icon.find("Icon (48 x 48)"), std::string::npos) << icon.substr(0, 200);
  EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);

  // The viewer asked for the local screen size once.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(received.mutex);
    return !received.control.empty() && received.control.front().command() == 3 &&
           received.control.front().target_width() == 1920 && received.control.front().target_height() == 1080;
  }));

  run_command("xdotool windowfocus --sync " + std::to_string(window) + " 2>/dev/null");
  run_command("xdotool mousemove --window " + std::to_string(window) + " 120 200 2>/dev/null");
  run_command("xdotool type --delay 50 ab 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return has_key(received, 4, 1) && has_key(received, 4, 0); }));  // a
  EXPECT_TRUE(eventually([&] { return has_key(received, 5, 1) && has_key(received, 5, 0); }));  // b
  run_command("xdotool click 1 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return has_button(received, 0, 1) && has_button(received, 0, 0); }));

  const auto result = viewer.close();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
}

// Input events so far, and how many of them are the pointer's.
// Fine detail like text: one-pixel black and white stripes, upright in the
// top half and across in the bottom half.
std::vector<std::uint8_t> fine_stripes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool white = y < h / 2 ? x % 2 == 0 : y % 2 == 0;
      p[0] = p[1] = p[2] = white ? 255 : 0;
    }
  }
  return pixels;
}

void write_ppm(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
               const std::vector<std::uint8_t>& rgba) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  out.reserve(out.size() + static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4) out.append(reinterpret_cast<const char*>(&rgba[i]), 3);
  telvo::testing::write_file(path, out);
}

// The normalised root-mean-square difference of two pictures, from
// ImageMagick's compare; 1 when it cannot be read.
double rmse(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string out = run_command("compare -metric RMSE " + a.string() + " " + b.string() + " null: 2>&1");
  const auto open = out.find('(');
  if (open == std::string::npos) return 1;
  return std::atof(out.c_str() + open + 1);
}

TEST(ViewerX11Test, AShrunkPictureIsFilteredNotSampled) {
  telvo::testing::TempDir dir;
  const auto source = fine_stripes(1920, 1080);
  write_ppm(dir / "source.ppm", 1920, 1080, source);
  run_command("convert " + (dir / "source.ppm").string() + " -filter Box -resize 960x540! " +
              (dir / "reference.ppm").string());
  ViewerRun viewer("scale", key_frame_of(1920, 1080, source));
  const unsigned long window = viewer.window();
  ASSERT_NE(window, 0u) << "viewer window did not appear";
  const std::string w = std::to_string(window);
  // The window was made for a 1706 x 960 picture under its menu bar; it is
  // made to show the picture at exactly half its size.
  int menu_height = -1;
  ASSERT_TRUE(eventually([&] {
    const std::string geometry = run_command("xdotool getwindowgeometry " + w + " 2>/dev/null");
    int width = 0, height = 0;
    const auto at = geometry.find("Geometry: ");
    if (at == std::string::npos || std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2) {
      return false;
    }
    menu_height = height - 960;
    return width == 1706 && menu_height > 0;
  })) << "the viewer window did not get its first size";
  run_command("xdotool windowsize " + w + " 960 " + std::to_string(540 + menu_height) + " 2>/dev/null");
  const auto shot = dir / "shot.ppm";
  double difference = 1;
  eventually([&] {
    run_command("import -window " + w + " -crop 960x540+0+" + std::to_string(menu_height) + " +repage " +
                shot.string() + " 2>/dev/null");
    difference = rmse(shot, dir / "reference.ppm");
    return difference < 0.08;
  });
  // Nearest sampling keeps every other stripe: all white or all black where
  // the filtered picture is grey, a difference near 0.5.
  EXPECT_LT(difference, 0.08);

  const auto result = viewer.close();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
}

// The halves picture with a block of another colour.
VideoPacket halves_with_block(std::uint32_t w, std::uint32_t h, viewer_window::Rect block) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool left = x < w / 2;
      const bool in_block = x >= block.x && x < block.x + block.width && y >= block.y && y < block.y + block.height;
      p[0] = in_block ? 240 : left ? 200 : 20;
      p[1] = in_block ? 220 : left ? 30 : 160;
      p[2] = in_block ? 10 : left ? 90 : 150;
      p[3] = 255;
    }
  }
  return key_frame_of(w, h, pixels);
}

// After the first picture, a change is shown where it belongs and nothing
// else moves: pixel for pixel, and in a shrunk picture.
TEST(ViewerX11Test, AChangeIsShownInPlace) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    double scale;  // window pixels per picture pixel
  } cases[] = {{"change-1to1", 640, 360, 1.0}, {"change-shrunk", 1920, 1080, 960.0 / 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerRun viewer(c.name, two_halves(c.w, c.h));
    const unsigned long window = viewer.window();
    ASSERT_NE(window, 0u) << "viewer window did not appear";
    int menu_height = -1;
    ASSERT_TRUE(eventually([&] {
      const std::string geometry = run_command("xdotool getwindowgeometry " + std::to_string(window) + " 2>/dev/null");
      int width = 0, height = 0;
      const auto at = geometry.find("Geometry: ");
      if (at == std::string::npos || std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2) {
        return false;
      }
      menu_height = height - static_cast<int>(c.h * c.scale);
      return menu_height > 0;
    }));
    // Window pixel of a picture pixel.
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      return pixel(window, static_cast<int>(x * c.scale), static_cast<int>(y * c.scale) + menu_height);
    };
    ASSERT_TRUE(eventually([&] { return at(c.w / 4, c.h / 2) == "200,30,90"; })) << at(c.w / 4, c.h / 2);
    // A block across the middle: its centre and its left and right parts
    // change, the picture around it stays.
    const viewer_window::Rect block{c.w / 2 - c.w / 8, c.h / 4, c.w / 4, c.h / 4};
    viewer.send_later(halves_with_block(c.w, c.h, block));
    EXPECT_TRUE(eventually([&] { return at(c.w / 2, c.h * 3 / 8) == "240,220,10"; })) << at(c.w / 2, c.h * 3 / 8);
    EXPECT_EQ(at(block.x + 4, block.y + 4), "240,220,10");
    EXPECT_EQ(at(block.x + block.width - 5, block.y + block.height - 5), "240,220,10");
    EXPECT_EQ(at(block.x - 8, block.y + 4), "200,30,90");
    EXPECT_EQ(at(block.x + block.width + 8, block.y + 4), "20,160,150");
    EXPECT_EQ(at(c.w / 2, block.y + block.height + 8), "20,160,150");
    EXPECT_EQ(at(c.w / 4, c.h / 2), "200,30,90");
    const auto result = viewer.close();
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  }
}

TEST(ViewerX11Test, EveryWindowCloseEndsItsSessionAtTheFirstRequest) {
  telvo::testing::use_xvfb_display(1);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string title = "telvo-viewer-close-" + std::to_string(::getpid()) + "-" + std::to_string(round);
    ::setenv("TELVO_VIEWER_LABEL", title.c_str(), 1);
    SessionRun run;
    ControllerOptions options;
    options.address = run.address();
    common::Result<void> result = common::fail("not finished");
    std::atomic<bool> ended{false};
    std::thread session([&] {
      result = run.run(std::move(options), [&](HostConn& c) -> boost::asio::awaitable<void> {
        co_await c.send(auth_result(true));
        // Pictures keep coming, as from a live Host, until the viewer goes.
        auto executor = co_await boost::asio::this_coro::executor;
        for (std::uint8_t shade = 0; co_await c.send(proto::new_session_message(two_halves(320, 180 + shade % 2)));
             ++shade) {
          boost::asio::steady_timer pause(executor, std::chrono::milliseconds(10));
          co_await pause.async_wait(boost::asio::use_awaitable);
        }
      });
      ended = true;
    });
    const unsigned long window = find_window(title);
    ASSERT_NE(window, 0u) << "viewer window did not appear";
    testing::send_window_delete("", window);
    const bool first_close_ended_it = eventually([&] { return ended.load(); });
    EXPECT_TRUE(first_close_ended_it) << "the close request was lost";
    while (!ended) {
      testing::send_window_delete("", window);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    session.join();
    ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  }
  ::unsetenv("TELVO_VIEWER_LABEL");
}

int pointer_events(Received& r) {
  std::lock_guard lock(r.mutex);
  int n = 0;
  for (const auto& e : r.input) n += e.has_mouse_move_event() || e.has_mouse_button_event();
  return n;
}

int input_events(Received& r) {
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.input.size());
}

int key_events(Received& r) {
  std::lock_guard lock(r.mutex);
  int n = 0;
  for (const auto& e : r.input) n += e.has_key_event();
  return n;
}

// The geometry of the menu that popped up: the one mapped override-redirect
// top-level window of the display.
bool find_menu_popup(Display* d, XWindowAttributes& popup) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) != 0 && a.override_redirect && a.map_state == IsViewable &&
        a.width > 50 && a.height > 100) {
      popup = a;
      found = true;
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST(ViewerX11Test, MenusSendNoPointerAndNoButtonsAndGiveTheKeyboardGrabBack) {
  ViewerRun viewer("menu", two_halves(640, 360));
  Received& received = viewer.received;
  const std::string display = viewer.display();
  const unsigned long window = viewer.window();
  ASSERT_NE(window, 0u) << "viewer window did not appear";
  const std::string w = std::to_string(window);
  ASSERT_TRUE(eventually([&] { return pixel(window, 100, 200) == "200,30,90"; }));
  run_command("xdotool windowfocus --sync " + w + " mousemove --window " + w + " 300 200 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return pointer_events(received) > 0; })) << "the picture takes the pointer";

  // Onto the menu bar (outside the picture), open Control, move down into
  // the open menu over the picture and choose an item there.
  run_command("xdotool mousemove --window " + w + " 30 10 2>/dev/null");
  const int before = input_events(received);
  run_command("xdotool click 1 2>/dev/null");
  auto d = testing::open_display(display);
  ASSERT_TRUE(d);
  XWindowAttributes popup{};
  ASSERT_TRUE(eventually([&] { return find_menu_popup(d.get(), popup); })) << "the Control menu did not open";
  const int keys_before = key_events(received);
  // Three quarters down: one of the key-combination items.
  const int item_x = popup.x + popup.width / 3;
  const int item_y = popup.y + popup.height * 3 / 4;
  for (int step = 0; step <= 4; ++step) {
    run_command("xdotool mousemove " + std::to_string(item_x) + " " +
                std::to_string(popup.y + 5 + (item_y - popup.y - 5) * step / 4) + " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  run_command("xdotool click 1 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return key_events(received) > keys_before; })) << "the menu item was not chosen";
  // The pointer crossed the open menu and clicked in it: no button went
  // out, and no position while the menu was open; once it has closed, the
  // pointer rests over the picture and that one position may follow.
  {
    std::lock_guard lock(received.mutex);
    std::set<std::pair<float, float>> moves;
    int buttons = 0;
    for (std::size_t i = static_cast<std::size_t>(before); i < received.input.size(); ++i) {
      const auto& e = received.input[i];
      if (e.has_mouse_button_event()) ++buttons;
      if (e.has_mouse_move_event()) moves.insert({e.mouse_move_event().x(), e.mouse_move_event().y()});
    }
    EXPECT_EQ(buttons, 0);
    EXPECT_LE(moves.size(), 1u);
  }

  // The menu closed and the viewer holds the keyboard again. A few viewer
  // steps go by first (a pointer move reaches the Host); one attempt only,
  // since a grab of ours would move the focus and make the viewer grab anew.
  const int moved_before = pointer_events(received);
  run_command("xdotool mousemove --window " + w + " 310 210 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return pointer_events(received) > moved_before; }));
  const int grabbed =
      XGrabKeyboard(d.get(), DefaultRootWindow(d.get()), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabKeyboard(d.get(), CurrentTime);
  XSync(d.get(), False);
  EXPECT_EQ(grabbed, AlreadyGrabbed) << "nobody holds the keyboard after the menu";

  // Clicks on the picture still arrive.
  run_command("xdotool mousemove --window " + w + " 300 200 click 1 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return has_button(received, 0, 1) && has_button(received, 0, 0); }));

  const auto result = viewer.close();
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
}

}  // namespace
}  // namespace telvo::lib
