#include "capture/synthetic.h"

#include <gtest/gtest.h>

namespace telvo::capture {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

Rgba at(const CapturedFrame& f, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* p = f.pixels.data() + 4 * (y * f.width + x);
  return {p[0], p[1], p[2], p[3]};
}

// The columns of row 0 painted in the bar colour.
std::pair<std::uint64_t, std::uint64_t> bar_of(const CapturedFrame& f) {
  const Rgba bar{255, 200, 50, 255};
  std::uint64_t first = f.width, last = 0;
  for (std::uint64_t x = 0; x < f.width; ++x) {
    if (at(f, x, 0) == bar) {
      first = std::min(first, x);
      last = x;
    }
  }
  return {first, last};
}

TEST(SyntheticCapturer, DrawsTheGradientUnderAMovingBar) {
  SyntheticCapturer source(1280, 720);
  const std::uint64_t before = unix_time_ms();
  auto frame = source.capture_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  EXPECT_EQ(frame->stride, 5120u);
  EXPECT_EQ(frame->pixels.size(), 1280u * 720u * 4u);
  EXPECT_GE(frame->timestamp, before);
  EXPECT_LE(frame->timestamp, unix_time_ms());
  EXPECT_EQ(bar_of(*frame), (std::pair<std::uint64_t, std::uint64_t>{4, 43}));
  // The bar spans every row; outside it, the gradient.
  EXPECT_EQ(at(*frame, 10, 719), (Rgba{255, 200, 50, 255}));
  EXPECT_EQ(at(*frame, 0, 0), (Rgba{0, 0, 120, 255}));
  EXPECT_EQ(at(*frame, 3, 0), (Rgba{0, 0, 120, 255}));
  EXPECT_EQ(at(*frame, 44, 0), (Rgba{static_cast<std::uint8_t>(255 * 44 / 1280), 0, 120, 255}));
  EXPECT_EQ(at(*frame, 1279, 719), (Rgba{254, 254, 120, 255}));
  EXPECT_EQ(at(*frame, 640, 360), (Rgba{127, 127, 120, 255}));
  for (std::size_t i = 3; i < frame->pixels.size(); i += 4) ASSERT_EQ(frame->pixels[i], 255);
}

TEST(SyntheticCapturer, BarWrapsAfter320FramesAt1280Columns) {
  SyntheticCapturer source(1280, 720);
  CapturedFrame frame;
  for (int i = 0; i < 319; ++i) ASSERT_TRUE(source.capture_into(frame));
  EXPECT_EQ(bar_of(frame), (std::pair<std::uint64_t, std::uint64_t>{1276, 1279}));
  ASSERT_TRUE(source.capture_into(frame));
  EXPECT_EQ(source.frame_counter(), 320u);
  EXPECT_EQ(bar_of(frame), (std::pair<std::uint64_t, std::uint64_t>{0, 39}));
}

TEST(SyntheticCapturer, NarrowPictureBarNeverWraps) {
  SyntheticCapturer source(20, 4);
  CapturedFrame frame;
  // Frames 1..5: s = 4n mod 20 = 4, 8, 12, 16, 0; the bar is 20 - s wide.
  const std::uint64_t starts[] = {4, 8, 12, 16, 0};
  for (std::uint64_t s : starts) {
    ASSERT_TRUE(source.capture_into(frame));
    EXPECT_EQ(bar_of(frame), (std::pair<std::uint64_t, std::uint64_t>{s, 19}));
  }
}

TEST(SyntheticCapturer, ReusesTheCallersBuffer) {
  SyntheticCapturer source(64, 48);
  CapturedFrame frame;
  ASSERT_TRUE(source.capture_into(frame));
  const std::uint8_t* data = frame.pixels.data();
  ASSERT_TRUE(source.capture_into(frame));
  EXPECT_EQ(frame.pixels.data(), data);
}

TEST(SyntheticCapturer, DescribesItself) {
  EXPECT_EQ(SyntheticCapturer(1280, 720).display_info(),
            (DisplayInfo{"Synthetic Display", 1280, 720, 1.0, true}));
}

TEST(SyntheticCapturer, RefusesSizesWithoutAPicture) {
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 720}, {1280, 0}}) {
    SyntheticCapturer source(w, h);
    auto frame = source.capture_frame();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().text(), "Platform capture failed: Display unavailable");
  }
  SyntheticCapturer huge(8192, 8193);
  auto frame = huge.capture_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "Platform capture failed: Display exceeds capture limit");
}

}  // namespace
}  // namespace telvo::capture
