// Capture that reads only what the X server reports as damaged: on a
// scripted desktop workload it must capture exactly the pixels a whole
// capture reads and encode into exactly the packets of the full compare;
// drawing that lands between taking the damage and reading the pixels must
// reach the next frame; and a server without the Damage extension streams
// through whole captures as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "capture/linux/x11_capturer.h"
#include "capture/linux/x11_display.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "capture/tests/support/x11_desktop.h"
#include "support/private_xvfb.h"

namespace telvo::capture {
namespace {

constexpr int kW = 1280, kH = 720;

using test_desktop::Desktop;
using test_desktop::rgb;
using test_desktop::WindowId;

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
  const WindowId a = desktop_.window(100, 100, 300, 200, rgb(220, 220, 220));
  const WindowId b = desktop_.window(600, 300, 200, 150, rgb(180, 40, 40));
  const WindowId term = desktop_.window(700, 40, 480, 208, rgb(10, 10, 10));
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

  desktop_.set_monitors({{"LEFT", 0, 0, 480, 720, false}, {"RIGHT", 480, 100, 800, 600, true}});
  desktop_.fill_root(480, 100, 800, 600, rgb(0, 0, 200));
  desktop_.sync();
  ASSERT_TRUE(capturer->capture_into(frame));
  EXPECT_EQ(capturer->damage(), nullptr);
  ASSERT_EQ(frame.width, 800u);
  ASSERT_EQ(frame.height, 600u);
  EXPECT_EQ(frame.pixels[2], 200);
}

// The screen changes size while the capturer follows damage, between two
// captures or while one runs (after the damage was taken): the first frame
// of the new size is a whole capture, with nothing of the earlier frame left
// in it and nothing read outside the new screen (a screen that shrank during
// a capture gives that frame at once, not an error), and the captures after
// it follow damage again.
TEST_F(DamageCapture, ScreenSizeChangeMakesTheNextCaptureWholeAtTheNewSize) {
  bool resize_during_capture = false;
  std::pair<int, int> pending_size{0, 0};
  bool resized = false;
  auto resize = [&] {
    resized = desktop_.resize_screen(pending_size.first, pending_size.second);
    desktop_.sync();
  };
  auto capturer = open({.display = {}, .use_shm = true, .use_damage = true, .after_damage_taken = [&] {
                          if (!resize_during_capture) return;
                          resize_during_capture = false;
                          resize();
                        }});
  auto whole = open({.display = {}, .use_shm = true, .use_damage = false});
  ASSERT_TRUE(capturer && whole);
  desktop_.fill_root(0, 0, kW, kH, rgb(30, 60, 90));
  desktop_.sync();
  CapturedFrame frame, reference;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(capturer->capture_into(frame));
  ASSERT_NE(capturer->damage(), nullptr) << "the capturer follows damage before the first size change";

  struct Change {
    int width, height;
    bool during_capture;
  };
  // Smaller, back to the whole size (larger than the image before), then
  // the same while a capture runs, and a change of one side only. The
  // screens that shrink during a capture end above (or left of) the strip
  // that holds the damage drawn before (rows 100 to 356 at most).
  const Change changes[] = {{800, 600, false}, {kW, kH, false}, {640, 480, true},
                            {1024, 700, true}, {1024, 720, false}, {kW, 300, true}};
  int shade = 0;
  std::pair<std::uint64_t, std::uint64_t> old_size{kW, kH};
  for (const Change& change : changes) {
    const std::string label = std::to_string(change.width) + "x" + std::to_string(change.height) +
                              (change.during_capture ? " during a capture" : " between captures");
    // Something moves right before the change, so there is damage to follow.
    shade += 30;
    desktop_.fill_root(100, 100, 50, 50, rgb(shade, 0, 255 - shade));
    desktop_.sync();
    pending_size = {change.width, change.height};
    resized = false;
    // Whether a capture has read the screen whole at its new size yet.
    bool whole_at_new_size = false;
    if (change.during_capture) {
      resize_during_capture = true;
      auto during = capturer->capture_into(frame);
      ASSERT_TRUE(during) << label << ": " << during.error().text();
      ASSERT_FALSE(resize_during_capture) << label;
      // A screen that grew can still be read at the old size; one that
      // shrank past the damage's strips no longer can, and is read whole at
      // the new size at once.
      const bool shrank = change.width < static_cast<int>(old_size.first) ||
                          change.height < static_cast<int>(old_size.second);
      const bool new_size = frame.width == static_cast<std::uint64_t>(change.width) &&
                            frame.height == static_cast<std::uint64_t>(change.height);
      EXPECT_TRUE(new_size || !shrank) << label << ": a frame of the old size after the screen shrank";
      if (new_size) {
        EXPECT_EQ(capturer->damage(), nullptr) << label << ": the first frame of the new size is a whole capture";
        ASSERT_TRUE(whole->capture_into(reference)) << label;
        ASSERT_TRUE(frame.pixels == reference.pixels) << label << ": the frame differs from a whole capture";
        whole_at_new_size = true;
      } else {
        EXPECT_EQ(frame.width, old_size.first) << label;
      }
    } else {
      resize();
    }
    ASSERT_TRUE(resized) << "the server refused " << label;
    // Marks in the new screen's corners, where an image of the old size
    // would be wrong or would not reach.
    const unsigned long mark = rgb(255, shade, 0);
    desktop_.fill_root(0, 0, 8, 8, mark);
    desktop_.fill_root(change.width - 8, change.height - 8, 8, 8, mark);
    desktop_.sync();

    auto after = capturer->capture_into(frame);
    ASSERT_TRUE(after) << label << ": " << after.error().text();
    if (!whole_at_new_size) {
      EXPECT_EQ(capturer->damage(), nullptr) << label << ": the capture after a size change reads everything";
    }
    ASSERT_EQ(frame.width, static_cast<std::uint64_t>(change.width)) << label;
    ASSERT_EQ(frame.height, static_cast<std::uint64_t>(change.height)) << label;
    ASSERT_EQ(frame.stride, 4u * change.width) << label;
    ASSERT_EQ(frame.pixels.size(), 4u * change.width * change.height) << label;
    ASSERT_TRUE(whole->capture_into(reference)) << label;
    ASSERT_TRUE(frame.pixels == reference.pixels) << label << ": the frame differs from a whole capture";
    EXPECT_EQ(capturer->display_info().width, static_cast<std::uint64_t>(change.width)) << label;

    // Later changes travel as damage again, into the frame of the new size.
    desktop_.fill_root(change.width / 2, change.height / 2, 16, 16, rgb(0, 255, shade));
    desktop_.sync();
    ASSERT_TRUE(capturer->capture_into(frame)) << label;
    const auto* damage = capturer->damage();
    ASSERT_NE(damage, nullptr) << label << ": damage is followed again after the size change";
    const auto x = static_cast<std::uint32_t>(change.width / 2), y = static_cast<std::uint32_t>(change.height / 2);
    EXPECT_TRUE(std::any_of(damage->begin(), damage->end(), [&](const diff::TileRect& r) {
      return r.x <= x && r.y <= y && x + 16 <= r.x + r.width && y + 16 <= r.y + r.height;
    })) << label << ": the drawing is in the damage";
    for (const diff::TileRect& r : *damage) {
      EXPECT_LE(std::uint64_t{r.x} + r.width, frame.width) << label;
      EXPECT_LE(std::uint64_t{r.y} + r.height, frame.height) << label;
    }
    ASSERT_TRUE(whole->capture_into(reference)) << label;
    ASSERT_TRUE(frame.pixels == reference.pixels) << label << ": the damaged capture differs from a whole one";
    old_size = {frame.width, frame.height};
  }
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
