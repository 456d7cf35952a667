// Capture of a real X server's root window: known rectangles drawn with
// plain Xlib must come back as RGBA with alpha 255, through shared memory and
// through XGetImage, and a later change must travel as a delta that rebuilds
// the screen exactly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/linux/x11_capturer.h"
#include "capture/linux/x11_display.h"
#include "capture/linux/x11_image.h"
#include "capture/tests/support/x11_desktop.h"
#include "support/private_xvfb.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>

namespace telvo::capture {
namespace {

struct Box {
  int x, y;
  unsigned w, h;
  std::uint8_t r, g, b;
};

using test_desktop::Desktop;

// Fills a box on the root window and waits until the server has drawn it.
void paint(Desktop& desktop, const Box& box) {
  desktop.fill_root(box.x, box.y, box.w, box.h, test_desktop::rgb(box.r, box.g, box.b));
  desktop.sync();
}

std::array<std::uint8_t, 4> pixel(const CapturedFrame& f, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* p = f.pixels.data() + 4 * (y * f.width + x);
  return {p[0], p[1], p[2], p[3]};
}

void expect_box(const CapturedFrame& f, const Box& box, std::uint8_t background = 0) {
  const std::array<std::uint8_t, 4> want{box.r, box.g, box.b, 255};
  for (auto [x, y] : {std::pair{box.x, box.y}, std::pair{box.x + static_cast<int>(box.w) - 1, box.y},
                      std::pair{box.x, box.y + static_cast<int>(box.h) - 1},
                      std::pair{box.x + static_cast<int>(box.w) / 2, box.y + static_cast<int>(box.h) / 2}}) {
    EXPECT_EQ(pixel(f, x, y), want) << "at " << x << "," << y;
  }
  // Just outside the box is the grey (or black) root.
  EXPECT_EQ(pixel(f, box.x + box.w, box.y), (std::array<std::uint8_t, 4>{background, background, background, 255}));
}

class X11CaptureTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server_.display().c_str(), 1);
    ASSERT_TRUE(painter_.ok());
  }
  telvo::testing::PrivateXvfb server_;
  Desktop painter_{server_.display()};
};

TEST_P(X11CaptureTest, FindsDrawnRectanglesWithOpaqueAlpha) {
  const bool shm = GetParam();
  const Box boxes[] = {{10, 20, 100, 50, 255, 0, 0}, {300, 400, 64, 64, 0, 255, 0},
                       {1800, 1000, 120, 80, 0, 0, 255}, {500, 100, 33, 7, 17, 130, 240}};
  for (const Box& b : boxes) paint(painter_, b);

  auto capturer = X11Capturer::open({.display = {}, .use_shm = shm});
  ASSERT_TRUE(capturer) << capturer.error().text();
  EXPECT_EQ((*capturer)->display_info(), (DisplayInfo{"Primary Display (X11)", 1920, 1080, 1.0, false}));
  CapturedFrame frame;
  auto result = (*capturer)->capture_into(frame);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ((*capturer)->used_shm(), shm);
  ASSERT_EQ(frame.width, 1920u);
  ASSERT_EQ(frame.height, 1080u);
  EXPECT_EQ(frame.stride, 1920u * 4);
  ASSERT_EQ(frame.pixels.size(), 1920u * 1080u * 4);
  EXPECT_GT(frame.timestamp, 0u);
  for (const Box& b : boxes) expect_box(frame, b);
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) ASSERT_EQ(frame.pixels[i], 255) << "byte " << i;
}

TEST_P(X11CaptureTest, EveryRowLandsInItsPlaceAcrossTheReadStrips) {
  // One colour per row, so a strip read from or written to the wrong rows
  // (the overlapping last strip included) shows; every pixel is checked.
  auto colour = [](unsigned y) {
    return Box{0, static_cast<int>(y), 1920, 1, static_cast<std::uint8_t>(y & 0xff),
               static_cast<std::uint8_t>(40 * (y >> 8) + 3), static_cast<std::uint8_t>(255 - (y & 0xff))};
  };
  for (unsigned y = 0; y < 1080; ++y) paint(painter_, colour(y));
  // A second column of its own across the middle of every row.
  paint(painter_, {960, 0, 1, 1080, 1, 2, 3});

  auto capturer = X11Capturer::open({.display = {}, .use_shm = GetParam()});
  ASSERT_TRUE(capturer) << capturer.error().text();
  CapturedFrame frame;
  for (int pass = 0; pass < 2; ++pass) {  // the kept image is reused as well
    ASSERT_TRUE((*capturer)->capture_into(frame));
    ASSERT_EQ(frame.pixels.size(), 1920u * 1080u * 4);
    for (unsigned y = 0; y < 1080; ++y) {
      const Box c = colour(y);
      for (unsigned x = 0; x < 1920; ++x) {
        const auto want = x == 960 ? std::array<std::uint8_t, 4>{1, 2, 3, 255}
                                   : std::array<std::uint8_t, 4>{c.r, c.g, c.b, 255};
        ASSERT_EQ(pixel(frame, x, y), want) << "at " << x << "," << y << " pass " << pass;
      }
    }
  }
}

TEST_P(X11CaptureTest, ChangeTravelsAsADeltaThatRebuildsTheScreen) {
  auto capturer = X11Capturer::open({.display = {}, .use_shm = GetParam()});
  ASSERT_TRUE(capturer) << capturer.error().text();
  paint(painter_, {0, 0, 1920, 1080, 40, 40, 40});
  paint(painter_, {100, 100, 200, 100, 200, 10, 10});

  codec::ScreenEncoder encoder;
  std::optional<CapturedFrame> last;
  CapturedFrame frame;
  ASSERT_TRUE((*capturer)->capture_into(frame));
  const std::uint8_t* buffer = frame.pixels.data();
  auto key = codec::encode_frame(encoder, frame, false);
  ASSERT_TRUE(key && key->is_keyframe());
  ASSERT_TRUE(codec::decode_packet(last, *key));

  const Box change{1000, 500, 40, 40, 10, 220, 90};
  paint(painter_, change);
  ASSERT_TRUE((*capturer)->capture_into(frame));
  EXPECT_EQ(frame.pixels.data(), buffer);  // the capture buffer is reused
  expect_box(frame, change, 40);
  auto delta = codec::encode_frame(encoder, frame, false);
  ASSERT_TRUE(delta) << delta.error().text();
  EXPECT_FALSE(delta->is_keyframe());
  // 1000..1039 x 500..539 lies in tiles 992..1055 x 480..543: two tile
  // columns in each of two tile rows.
  ASSERT_EQ(delta->dirty_rects_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(delta->dirty_rects(i).x(), 992u);
    EXPECT_EQ(delta->dirty_rects(i).y(), 480u + 32u * i);
    EXPECT_EQ(delta->dirty_rects(i).width(), 64u);
    EXPECT_EQ(delta->dirty_rects(i).height(), 32u);
  }
  EXPECT_EQ(delta->uncompressed_size(), 64u * 64u * 4u);
  auto decoded = codec::decode_packet(last, *delta);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_TRUE(decoded->get().pixels == frame.pixels);
}

TEST_P(X11CaptureTest, ProtocolErrorsBecomeCaptureErrors) {
  // Asking for more than the root window holds is refused by the server
  // (BadMatch); the trap turns that into an error value and the image is
  // usable again afterwards.
  auto display = x11::open_display();
  ASSERT_TRUE(display) << display.error().text();
  x11::WindowImage image(display->get(), DefaultRootWindow(display->get()), GetParam());
  auto too_big = image.grab(1921, 1080);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, CaptureError::Kind::X11Native);
  EXPECT_EQ(too_big.error().operation, GetParam() ? "XShmGetImage" : "XGetImage");
  EXPECT_TRUE(too_big.error().text().find("BadMatch") != std::string::npos) << too_big.error().text();
  auto fine = image.grab(1920, 1080);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_EQ(fine->width, 1920u);
}

TEST_P(X11CaptureTest, LosingTheServerIsAnErrorNotAnExit) {
  auto capturer = X11Capturer::open({.display = {}, .use_shm = GetParam()});
  ASSERT_TRUE(capturer) << capturer.error().text();
  CapturedFrame frame;
  ASSERT_TRUE((*capturer)->capture_into(frame));
  const CapturedFrame before = frame;
  server_.stop();
  for (int i = 0; i < 2; ++i) {
    auto result = (*capturer)->capture_into(frame);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Platform capture failed: Display unavailable");
  }
  EXPECT_TRUE(frame == before);  // a failed capture leaves the frame alone
  capturer->reset();               // closing a dead connection is harmless too
}

TEST_P(X11CaptureTest, ServerStartedAgainOnTheSameNumberBringsThePictureBack) {
  auto capturer = X11Capturer::open({.display = {}, .use_shm = GetParam()});
  ASSERT_TRUE(capturer) << capturer.error().text();
  CapturedFrame frame;
  ASSERT_TRUE((*capturer)->capture_into(frame));
  ASSERT_TRUE(server_.restart());
  // The first capture after the restart may still find the old connection
  // answering nothing; it then connects again.
  std::expected<void, CaptureError> result;
  for (int pass = 0; pass < 3; ++pass) {
    result = (*capturer)->capture_into(frame);
    if (result) break;
    EXPECT_EQ(result.error().text(), "Platform capture failed: Display unavailable");
  }
  ASSERT_TRUE(result) << result.error().text();
  Desktop painter(server_.display());
  ASSERT_TRUE(painter.ok());
  const Box box{200, 300, 50, 40, 250, 120, 10};
  paint(painter, box);
  ASSERT_TRUE((*capturer)->capture_into(frame));
  EXPECT_EQ(frame.width, 1920u);
  expect_box(frame, box);
}

TEST(X11CaptureWaiting, CapturerWithoutADisplayWaitsForOne) {
  telvo::testing::PrivateXvfb server;
  ASSERT_FALSE(server.display().empty());
  const std::string name = server.display();
  server.stop();
  auto capturer = X11Capturer::open_or_wait({.display = name, .use_shm = true});
  ASSERT_NE(capturer, nullptr);
  CapturedFrame frame;
  auto missing = capturer->capture_into(frame);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Platform capture failed: Display unavailable");
  ASSERT_TRUE(server.restart());
  auto captured = capturer->capture_into(frame);
  ASSERT_TRUE(captured) << captured.error().text();
  EXPECT_EQ(frame.width, 1920u);
  EXPECT_EQ(frame.height, 1080u);
}

// Screens of 16 (5-6-5) and 15 (5-5-5) bits come out as 32-bit RGBA:
// the channels' top bits survive, alpha is opaque.
TEST(X11CaptureDepth, SixteenBitScreensAreCapturedAsRgba) {
  for (const int depth : {16, 15}) {
    for (const bool shm : {true, false}) {
      telvo::testing::PrivateXvfb server(depth);
      ASSERT_FALSE(server.display().empty()) << "Xvfb did not start at depth " << depth;
      auto display = x11::open_display(server.display());
      ASSERT_TRUE(display);
      Display* d = display->get();
      Visual* visual = DefaultVisual(d, DefaultScreen(d));
      GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
      // Pure colours in the visual's own masks.
      const struct {
        int x;
        unsigned long pixel;
        std::array<std::uint8_t, 4> want;
      } boxes[] = {{100, visual->red_mask, {255, 0, 0, 255}},
                   {300, visual->green_mask, {0, 255, 0, 255}},
                   {500, visual->blue_mask, {0, 0, 255, 255}},
                   {700, visual->red_mask | visual->green_mask | visual->blue_mask, {255, 255, 255, 255}}};
      for (const auto& box : boxes) {
        XSetForeground(d, gc, box.pixel);
        XFillRectangle(d, DefaultRootWindow(d), gc, box.x, 200, 50, 50);
      }
      XSync(d, False);
      XFreeGC(d, gc);

      auto capturer = X11Capturer::open({.display = server.display(), .use_shm = shm});
      ASSERT_TRUE(capturer) << capturer.error().text();
      CapturedFrame frame;
      auto captured = (*capturer)->capture_into(frame);
      ASSERT_TRUE(captured) << "depth " << depth << ": " << captured.error().text();
      ASSERT_EQ(frame.width, 1920u);
      ASSERT_EQ(frame.pixels.size(), 1920u * 1080u * 4);
      for (const auto& box : boxes) {
        EXPECT_EQ(pixel(frame, box.x + 25, 225), box.want) << "depth " << depth << " at " << box.x;
      }
      EXPECT_EQ(pixel(frame, 10, 10), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "depth " << depth;
    }
  }
}

// Two monitors side by side on one 1920x1080 screen, the primary one on the
// right: only its rectangle is captured.
TEST(X11CaptureMonitors, OnlyThePrimaryMonitorIsCaptured) {
  telvo::testing::PrivateXvfb server;
  ASSERT_FALSE(server.display().empty());
  Desktop painter(server.display());
  ASSERT_TRUE(painter.ok());
  painter.set_monitors({{"LEFT", 0, 0, 640, 1080, false}, {"RIGHT", 640, 180, 1280, 720, true}});
  paint(painter, {0, 0, 640, 1080, 200, 0, 0});        // the left monitor: red
  paint(painter, {640, 180, 1280, 720, 0, 0, 200});    // the primary: blue
  paint(painter, {700, 200, 10, 10, 0, 250, 0});       // a mark near its corner

  auto capturer = X11Capturer::open({.display = server.display(), .use_shm = true});
  ASSERT_TRUE(capturer) << capturer.error().text();
  EXPECT_EQ((*capturer)->display_info().width, 1280u);
  EXPECT_EQ((*capturer)->display_info().height, 720u);
  CapturedFrame frame;
  auto captured = (*capturer)->capture_into(frame);
  ASSERT_TRUE(captured) << captured.error().text();
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 720u);
  EXPECT_EQ(pixel(frame, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
  EXPECT_EQ(pixel(frame, 1279, 719), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
  EXPECT_EQ(pixel(frame, 60 + 5, 20 + 5), (std::array<std::uint8_t, 4>{0, 250, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(Paths, X11CaptureTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "shm" : "get_image"; });

}  // namespace
}  // namespace telvo::capture
