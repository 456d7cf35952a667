/*
 * Checks the pure arithmetic of the preview's place with tables of stages, corners and camera
 * sizes; no window or display is involved.
 */
#include "presentation/camera/placement.h"

#include <gtest/gtest.h>

namespace telvo::presentation::camera {
namespace {

// The expected values fit a margin of 1/80 of the stage width, at least 12, and a width of 1/5, at
// most 360. At 1920 x 1080 the margin is 24, so the right edge gives x = 1920 - 24 - 360 = 1536.
// The second screen's x of 1920 is added to its margin of 32.
TEST(PreviewPlacement, SizeAndCornerFollowTheStage) {
  const struct {
    stage::StageRect stage;
    Corner corner;
    PreviewPlacement want;
  } cases[] = {
      {{0, 0, 1920, 1080}, Corner::BottomRight, {1536, 738, 360, 270, 24}},
      {{0, 0, 1920, 1080}, Corner::TopLeft, {24, 80, 360, 270, 24}},
      {{0, 0, 1920, 1080}, Corner::TopRight, {1536, 80, 360, 270, 24}},
      {{0, 0, 1920, 1080}, Corner::BottomLeft, {24, 738, 360, 270, 24}},
      {{0, 0, 1280, 720}, Corner::BottomRight, {1008, 464, 256, 192, 16}},
      {{0, 0, 800, 600}, Corner::TopLeft, {12, 68, 160, 120, 12}},
      {{0, 0, 3840, 2160}, Corner::TopLeft, {48, 104, 360, 270, 48}},
      {{1920, 0, 2560, 1440}, Corner::TopLeft, {1952, 88, 360, 270, 32}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_preview(c.stage, c.corner), c.want) << c.stage.width << "x" << c.stage.height << " corner "
                                                        << int(c.corner);
  }
}

// Width and x stay, and only the height follows the camera. At the bottom the lower edge stays
// too: 738 + 270 = 1008, so 203 rows start at 1008 - 203 = 805. At the top y stays.
TEST(PreviewPlacement, ReshapeTakesTheCameraAspectOnce) {
  const stage::StageRect stage{0, 0, 1920, 1080};
  const struct {
    std::uint32_t w, h;
    Corner corner;
    std::int32_t height, y;
  } cases[] = {
      {1280, 720, Corner::TopRight, 203, 80},  // 202.5 rounds up
      {1280, 720, Corner::BottomRight, 203, 805},
      {480, 640, Corner::TopLeft, 480, 80},
      {100, 1000, Corner::TopLeft, 720, 80},  // aspect raised to 0.5
      {640, 480, Corner::BottomLeft, 270, 738},
  };
  for (const auto& c : cases) {
    const PreviewPlacement placed = place_preview(stage, c.corner);
    const PreviewPlacement p = reshape_preview(placed, stage, c.corner, c.w, c.h);
    EXPECT_EQ(p.width, 360) << c.w << "x" << c.h;
    EXPECT_EQ(p.x, placed.x);
    EXPECT_EQ(p.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(p.y, c.y) << c.w << "x" << c.h;
  }
}

TEST(PreviewPlacement, CornerNames) {
  EXPECT_EQ(corner_from_name("top-left"), Corner::TopLeft);
  EXPECT_EQ(corner_from_name("top-right"), Corner::TopRight);
  EXPECT_EQ(corner_from_name("bottom-left"), Corner::BottomLeft);
  EXPECT_EQ(corner_from_name("bottom-right"), Corner::BottomRight);
  // A name that is not known gives the bottom right corner instead of an error.
  EXPECT_EQ(corner_from_name("middle"), Corner::BottomRight);
  EXPECT_EQ(corner_from_name(""), Corner::BottomRight);
}

}  // namespace
}  // namespace telvo::presentation::camera
