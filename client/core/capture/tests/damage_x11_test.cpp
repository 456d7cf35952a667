// Capture that reads only what the X server reports as damaged: on a
// scripted desktop workload it must capture exactly the pixels a whole
// capture reads and encode into exactly the packets of the full compare;
// drawing that lands between taking the damage and reading the pixels must
// reach the next frame; and a server without the Damage extension streams
// through whole captures as before.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "capture/linux/x11_capturer.h"
#include "capture/linux/x11_display.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "support/private_xvfb.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace telvo::capture {
namespace {

constexpr int kW = 1280, kH = 720;

unsigned long rgb(int r, int g, int b) {
  return static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | static_cast<unsigned long>(b);
}

// A client that draws a small desktop: the root, a few plain windows, and
// a terminal-like window whose text scrolls.
class Desktop {
public:
  explicit Desktop(const std::string& display) {
    if (auto d = x11::open_display(display)) display_ = std::move(*d);
    if (!display_) return;
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    gc_ = XCreateGC(d, root_, 0, nullptr);
    font_ = XLoadQueryFont(d, "fixed");
    if (font_) XSetFont(d, gc_, font_->fid);
  }
  ~Desktop() {
    if (!display_) return;
    if (font_) XFreeFont(display_.get(), font_);
    XFreeGC(display_.get(), gc_);
  }
  bool ok() const { return display_ != nullptr; }

  Window window(int x, int y, unsigned w, unsigned h, unsigned long colour) {
    Display* d = display_.get();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    attributes.override_redirect = True;
    const Window window = XCreateWindow(d, root_, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(d, window);
    return window;
  }
  void move(Window window, int x, int y) { XMoveWindow(display_.get(), window, x, y); }
  void fill(Window where, int x, int y, unsigned w, unsigned h, unsigned long colour) {
    XSetForeground(display_.get(), gc_, colour);
    XFillRectangle(display_.get(), where, gc_, x, y, w, h);
  }
  void fill_root(int x, int y, unsigned w, unsigned h, unsigned long colour) { fill(root_, x, y, w, h, colour); }
  // Scrolls the window's contents up by one line and writes a new last line.
  void scroll(Window window, unsigned w, unsigned h, int line, const std::string& text) {
    Display* d = display_.get();
    XCopyArea(d, window, window, gc_, 0, line, w, h - line, 0, 0);
    fill(window, 0, static_cast<int>(h) - line, w, line, rgb(10, 10, 10));
    XSetForeground(d, gc_, rgb(200, 255, 200));
    XDrawString(d, window, gc_, 4, static_cast<int>(h) - 3, text.data(), static_cast<int>(text.size()));
  }
  // Everything drawn so far has been done by the server.
  void sync() { XSync(display_.get(), False); }

private:
  x11::DisplayPtr display_;
  Window root_ = 0;
  GC gc_{};
  XFontStruct* font_ = nullptr;
};

struct Recorded {
  CapturedFrame frame;
  std::optional<std::vector<diff::TileRect>> damage;  // none: a whole capture
};

class DamageCapture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(desktop_.ok());
  }
  std::unique_ptr<X11Capturer> open(X11Capturer::Options options = {}) {
    options.display = server_.display();
    auto capturer = X11Capturer::open(std::move(options));
    EXPECT_TRUE(capturer) << capturer.error().text();
    return capturer ? std::move(*capturer) : nullptr;
  }
  testing::PrivateXvfb server_{24, kW, kH};
  Desktop desktop_{server_.display()};
};

TEST_F(DamageCapture, ScriptedWorkloadCapturesAndEncodesExactlyAsWholeCaptures) {
  auto damaged = open();
  auto whole = open({.display = {}, .use_shm = true, .use_damage = false});
  ASSERT_TRUE(damaged && whole);

  desktop_.fill_root(0, 0, kW, kH, rgb(30, 60, 90));
  const Window a = desktop_.window(100, 100, 300, 200, rgb(220, 220, 220));
  const Window b = desktop_.window(600, 300, 200, 150, rgb(180, 40, 40));
  const Window term = desktop_.window(700, 40, 480, 208, rgb(10, 10, 10));
  desktop_.sync();

  std::mt19937 rng(54);
  auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::vector<Recorded> recorded;
  CapturedFrame frame, reference;
  int partial_captures = 0;
  for (int step = 0; step < 60; ++step) {
    if (step < 15) {  // windows moving
      desktop_.move(a, 100 + 13 * step, 100 + 7 * step);
      desktop_.move(b, 600 - 9 * step, 300 + 5 * step);
    } else if (step < 30) {  // text scrolling
      desktop_.scroll(term, 480, 208, 13, "line " + std::to_string(step) + ": the quick brown fox");
    } else if (step < 45) {  // a video-like region
      for (int i = 0; i < 40; ++i) {
        desktop_.fill_root(40 + 8 * any(40), 420 + 8 * any(30), 8, 8, rgb(any(256), any(256), any(256)));
      }
    }  // then an idle stretch: nothing is drawn
    desktop_.sync();
    ASSERT_TRUE(damaged->capture_into(frame)) << "step " << step;
    ASSERT_TRUE(whole->capture_into(reference)) << "step " << step;
    ASSERT_TRUE(frame.pixels == reference.pixels) << "the damage missed a change at step " << step;
    Recorded r{frame, std::nullopt};
    if (const auto* rects = damaged->damage()) {
      r.damage = *rects;
      ++partial_captures;
      if (step >= 46) {
        EXPECT_TRUE(rects->empty()) << "idle step " << step;
      }
    }
    recorded.push_back(std::move(r));
  }
  EXPECT_EQ(partial_captures, 59) << "all but the first capture read only the damage";

  codec::ScreenEncoder full, by_damage;
  telvo::VideoPacket a_packet, b_packet;
  std::optional<CapturedFrame> decoded;
  int deltas_with_changes = 0;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const Recorded& r = recorded[i];
    ASSERT_TRUE(full.encode_into(r.frame, false, a_packet));
    ASSERT_TRUE(by_damage.encode_damaged(r.frame, false, r.damage ? &*r.damage : nullptr, b_packet));
    ASSERT_EQ(b_packet.SerializeAsString(), a_packet.SerializeAsString()) << "frame " << i;
    ASSERT_TRUE(codec::decode_packet(decoded, b_packet));
    ASSERT_TRUE(decoded->pixels == r.frame.pixels) << "frame " << i;
    if (!b_packet.is_keyframe() && b_packet.dirty_rects_size() > 0) ++deltas_with_changes;
  }
  EXPECT_GE(deltas_with_changes, 40);
}

// Drawing that the server does after the damage was taken, while (or
// before) the pixels are read, reaches the frame of the next capture.
TEST_F(DamageCapture, DrawingBetweenTakingTheDamageAndReadingReachesTheNextFrame) {
  desktop_.fill_root(0, 0, kW, kH, rgb(0, 0, 0));
  desktop_.sync();
  struct Late {
    int x, y;
    unsigned w, h;
    unsigned long colour;
  };
  std::optional<Late> pending;
  auto capturer = open({.display = {}, .use_shm = true, .use_damage = true, .after_damage_taken = [&] {
                          if (!pending) return;
                          desktop_.fill_root(pending->x, pending->y, pending->w, pending->h, pending->colour);
                          desktop_.sync();
                          pending.reset();
                        }});
  ASSERT_TRUE(capturer);
  CapturedFrame frame;
  ASSERT_TRUE(capturer->capture_into(frame));
  const Late cases[] = {{5, 5, 10, 10, rgb(255, 0, 0)},
                        {1200, 700, 80, 20, rgb(0, 255, 0)},
                        {300, 0, 1, 720, rgb(0, 0, 255)},
                        {0, 360, 1280, 3, rgb(255, 255, 0)}};
  for (const Late& late : cases) {
    pending = late;
    ASSERT_TRUE(capturer->capture_into(frame));  // the drawing lands during this capture
    ASSERT_FALSE(pending);
    ASSERT_TRUE(capturer->capture_into(frame));
    ASSERT_NE(capturer->damage(), nullptr);
    const std::uint8_t* p = frame.pixels.data() + 4 * ((late.y + late.h - 1) * kW + late.x + late.w - 1);
    const std::array<std::uint8_t, 4> want{static_cast<std::uint8_t>(late.colour >> 16),
                                           static_cast<std::uint8_t>(late.colour >> 8),
                                           static_cast<std::uint8_t>(late.colour), 255};
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), want) << "at " << late.x << "," << late.y;
  }
}

// When the whole screen is read again: at the start, when asked, for a
// frame the capturer did not fill, every 120 captures and after the server
// came back.
TEST_F(DamageCapture, ReadsTheWholeScreenWhenTheDamageCannotBeTrusted) {
  auto capturer = open();
  ASSERT_TRUE(capturer);
  CapturedFrame frame, other;
  std::vector<int> whole_captures;
  for (int i = 0; i < 145; ++i) {
    if (i == 10) capturer->request_full_capture();
    // 20 fills another frame; at 21 the first frame is no longer the one
    // the capturer filled last.
    CapturedFrame& into = i == 20 ? other : frame;
    ASSERT_TRUE(capturer->capture_into(into)) << i;
    if (capturer->damage() == nullptr) whole_captures.push_back(i);
  }
  // After 21, 119 captures of the damage only, then a whole one.
  EXPECT_EQ(whole_captures, (std::vector<int>{0, 10, 20, 21, 141}));

  ASSERT_TRUE(server_.restart());
  Desktop again(server_.display());
  ASSERT_TRUE(again.ok());
  again.fill_root(0, 0, 50, 50, rgb(9, 8, 7));
  again.sync();
  auto result = capturer->capture_into(frame);
  if (!result) result = capturer->capture_into(frame);  // the first notices the lost connection
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(capturer->damage(), nullptr);
  EXPECT_EQ(frame.pixels[0], 9);
}

// A new monitor layout under a capturer that reads only the damage: the
// next capture is of the new primary monitor, read whole.
TEST_F(DamageCapture, FollowsAMonitorChangeBetweenCaptures) {
  auto capturer = open();
  ASSERT_TRUE(capturer);
  CapturedFrame frame;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(capturer->capture_into(frame));
  ASSERT_NE(capturer->damage(), nullptr);
  ASSERT_EQ(frame.width, static_cast<std::uint64_t>(kW));

  auto display = x11::open_display(server_.display());
  ASSERT_TRUE(display);
  Display* d = display->get();
  struct Monitor {
    const char* name;
    int x, y, width, height;
    bool primary;
  };
  for (const Monitor& m : {Monitor{"LEFT", 0, 0, 480, 720, false}, Monitor{"RIGHT", 480, 100, 800, 600, true}}) {
    XRRMonitorInfo* info = XRRAllocateMonitor(d, 0);
    ASSERT_NE(info, nullptr);
    info->name = XInternAtom(d, m.name, False);
    info->primary = m.primary ? True : False;
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    info->mwidth = m.width / 4;
    info->mheight = m.height / 4;
    XRRSetMonitor(d, DefaultRootWindow(d), info);
    XRRFreeMonitors(info);
  }
  XSync(d, False);
  desktop_.fill_root(480, 100, 800, 600, rgb(0, 0, 200));
  desktop_.sync();
  ASSERT_TRUE(capturer->capture_into(frame));
  EXPECT_EQ(capturer->damage(), nullptr);
  ASSERT_EQ(frame.width, 800u);
  ASSERT_EQ(frame.height, 600u);
  EXPECT_EQ(frame.pixels[2], 200);
}

// A server without the Damage extension: every capture reads everything
// and a change still travels as a delta that rebuilds the screen.
TEST(DamageCaptureWithoutExtension, StreamsThroughWholeCaptures) {
  testing::PrivateXvfb server(24, 640, 480, {"-extension", "DAMAGE"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Desktop desktop(server.display());
  ASSERT_TRUE(desktop.ok());
  auto capturer = X11Capturer::open({.display = server.display()});
  ASSERT_TRUE(capturer) << capturer.error().text();
  codec::ScreenEncoder encoder;
  telvo::VideoPacket packet;
  std::optional<CapturedFrame> decoded;
  CapturedFrame frame;
  for (int i = 0; i < 6; ++i) {
    desktop.fill_root(20 * i, 10 * i, 30, 30, rgb(40 * i, 255 - 40 * i, 7));
    desktop.sync();
    ASSERT_TRUE((*capturer)->capture_into(frame));
    EXPECT_EQ((*capturer)->damage(), nullptr);
    ASSERT_TRUE(encoder.encode_damaged(frame, false, (*capturer)->damage(), packet));
    EXPECT_EQ(packet.is_keyframe(), i == 0);
    if (i > 0) {
      EXPECT_GT(packet.dirty_rects_size(), 0);
    }
    ASSERT_TRUE(codec::decode_packet(decoded, packet));
    ASSERT_TRUE(decoded->pixels == frame.pixels) << i;
  }
}

}  // namespace
}  // namespace telvo::capture
