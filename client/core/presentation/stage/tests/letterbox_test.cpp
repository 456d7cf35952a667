/*
 * Checks the placement arithmetic, pixel-buffer check, monitor ordering and capture exclusion list
 * of the stage code with plain values, so no display connection is opened here. Most cases are
 * tables of input and exact expected result, which pins the rounding as well as the general
 * layout. The exclusion test is the one that works on state kept between calls.
 */
#include "presentation/stage/letterbox.h"

#include <gtest/gtest.h>

#include "presentation/stage/monitor_order.h"

namespace telvo::presentation::stage {
namespace {

// Odd remainders go to the right or bottom bar. For 480x640 in 1000x500 the width is 500 * 480 /
// 640 = 375, leaving 625: 312 on the left and 313 on the right.
TEST(Letterbox, FitsCentresAndBarsThePicture) {
  const struct {
    StageRect area;
    std::uint32_t w, h;
    StageRect picture;
    std::vector<StageRect> bars;
  } cases[] = {
      // Wide picture in a square: bars above and below.
      {{0, 0, 1000, 1000}, 1920, 1080, {0, 219, 1000, 562}, {{0, 0, 1000, 219}, {0, 781, 1000, 219}}},
      // Tall picture: bars left and right, offset area.
      {{10, 20, 1000, 500}, 480, 640, {322, 20, 375, 500}, {{10, 20, 312, 500}, {697, 20, 313, 500}}},
      // Same aspect: no bars.
      {{0, 0, 640, 360}, 1280, 720, {0, 0, 640, 360}, {}},
      // A side that would be 0 becomes 1.
      {{0, 0, 10, 10}, 1000, 1, {0, 4, 10, 1}, {{0, 0, 10, 4}, {0, 5, 10, 5}}},
  };
  for (const auto& c : cases) {
    const Letterbox box = letterbox(c.area, c.w, c.h);
    EXPECT_EQ(box.picture, c.picture) << c.w << "x" << c.h;
    EXPECT_EQ(box.bars, c.bars) << c.w << "x" << c.h;
  }
}

TEST(Letterbox, APictureWithTooFewPixelsIsNoPicture) {
  std::vector<std::uint32_t> pixels(12);
  EXPECT_TRUE(usable({pixels.data(), 12, 4, 3}));
  EXPECT_FALSE(usable({pixels.data(), 11, 4, 3}));
  // No pixels are needed for a zero width, so the count alone would let this pass; the side itself
  // has to be checked.
  EXPECT_FALSE(usable({pixels.data(), 12, 0, 3}));
  EXPECT_FALSE(usable({nullptr, 12, 4, 3}));
}

TEST(Letterbox, ScaledRoundsHalvesAwayFromZero) {
  EXPECT_EQ(scaled(16, 1.0), 16);
  EXPECT_EQ(scaled(16, 1.25), 20);
  // 4.5 gives 5, where rounding halves to even would give 4.
  EXPECT_EQ(scaled(3, 1.5), 5);
  EXPECT_EQ(scaled(5, 1.5), 8);
  EXPECT_EQ(scaled(13, 1.75), 23);
}

MonitorInfo monitor(std::string name, std::int32_t x, std::int32_t y, bool primary) {
  // The index starts as 99, so the test notices if ordering does not renumber an entry.
  return {std::move(name), 99, x, y, 1920, 1080, primary};
}

TEST(Monitors, PrimaryFirstThenXThenYKeepingServerOrderOfEquals) {
  std::vector<MonitorInfo> list = {monitor("a", 0, 1080, false), monitor("b", -1920, 0, false),
                                   monitor("c", 0, 0, true), monitor("d", 0, 0, false), monitor("e", 0, 0, false)};
  order_monitors(list);
  std::string names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    names += list[i].device_name;
    EXPECT_EQ(list[i].index, i);
  }
  // "d" and "e" tie on every sort key, so only a stable order keeps them this way round.
  EXPECT_EQ(names, "cbdea");
}

TEST(Monitors, NearestMonitorAndIntersection) {
  const std::vector<MonitorInfo> list = {monitor("left", -1920, 0, false), monitor("main", 0, 0, true)};
  const struct {
    std::int32_t x, y;
    const char* name;
  } points[] = {{-1, 5, "left"}, {0, 5, "main"}, {5000, 500, "main"}, {-5000, -40, "left"}, {100, 2000, "main"}};
  // Monitors are half-open: x = -1 is the last column of "left" and x = 0 the first of "main".
  // Points outside both go to the closer one.
  for (const auto& p : points) {
    const MonitorInfo* m = nearest_monitor(list, p.x, p.y);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->device_name, p.name) << p.x << "," << p.y;
  }
  EXPECT_EQ(nearest_monitor({}, 0, 0), nullptr);
  EXPECT_EQ(intersect({0, 0, 1920, 1080}, {0, 30, 3840, 1020}), (StageRect{0, 30, 1920, 1020}));
  EXPECT_EQ(intersect({0, 0, 100, 100}, {200, 0, 10, 10}).width, 0u);
}

// The list outlives each call, so this test expects it empty at the start and empties it again. A
// repeated id keeps its first position, and id 0 is ignored.
TEST(Exclusion, RegistryKeepsEachWindowOnceUntilIncluded) {
  exclude_from_capture(0x400001);
  exclude_from_capture(0x400002);
  exclude_from_capture(0x400001);
  exclude_from_capture(0);
  EXPECT_EQ(excluded_windows(), (std::vector<WindowId>{0x400001, 0x400002}));
  include_in_capture(0x400001);
  EXPECT_EQ(excluded_windows(), (std::vector<WindowId>{0x400002}));
  include_in_capture(0x400002);
  EXPECT_TRUE(excluded_windows().empty());
}

}  // namespace
}  // namespace telvo::presentation::stage
