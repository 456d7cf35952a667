#include "codec/diff.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "codec/tests/support/test_frames.h"

namespace telvo::capture::diff {
namespace {

using codec::testing::make_frame;
using codec::testing::touch_pixel;

struct Pixel {
  std::uint64_t x, y;
};

struct DiffCase {
  const char* name;
  std::uint64_t width, height, tile;
  std::vector<Pixel> changed;
  std::vector<TileRect> expected;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DirtyRectsTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DirtyRectsTest, FindsChangedRuns) {
  const DiffCase& c = GetParam();
  CapturedFrame before = make_frame(c.width, c.height);
  CapturedFrame after = before;
  for (const Pixel& p : c.changed) touch_pixel(after, p.x, p.y);

  std::vector<TileRect> got;
  dirty_tiles(before.pixels, c.tile, after.pixels, c.width, c.height, got);
  EXPECT_EQ(got, c.expected);

  // The session-message form carries the same rectangles.
  auto rects = dirty_rects(before.pixels, c.tile, after.pixels, c.width, c.height);
  ASSERT_EQ(rects.size(), c.expected.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    EXPECT_EQ((TileRect{rects[i].x(), rects[i].y(), rects[i].width(), rects[i].height()}), c.expected[i]);
  }
}

std::vector<Pixel> every_tile(std::uint64_t w, std::uint64_t h, std::uint64_t t) {
  std::vector<Pixel> out;
  for (std::uint64_t y = 0; y < h; y += t)
    for (std::uint64_t x = 0; x < w; x += t) out.push_back({x + (t - 1 < w - x ? t - 1 : 0), y});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DirtyRectsTest,
    ::testing::Values(
        DiffCase{"identical", 1920, 1080, 32, {}, {}},
        DiffCase{"one_pixel", 1920, 1080, 32, {{33, 5}}, {{32, 0, 32, 32}}},
        DiffCase{"last_row_of_a_tile", 1920, 1080, 32, {{0, 31}}, {{0, 0, 32, 32}}},
        DiffCase{"every_tile_100x70", 100, 70, 32, every_tile(100, 70, 32),
                 {{0, 0, 100, 32}, {0, 32, 100, 32}, {0, 64, 100, 6}}},
        DiffCase{"tiles_0_1_3", 1920, 1080, 32, {{0, 0}, {40, 20}, {100, 31}},
                 {{0, 0, 64, 32}, {96, 0, 32, 32}}},
        DiffCase{"bottom_right_corner_clipped", 1920, 1080, 32, {{1919, 1079}},
                 {{1888, 1056, 32, 24}}},
        DiffCase{"runs_in_two_tile_rows", 100, 70, 32, {{0, 33}, {64, 69}, {99, 69}},
                 {{0, 32, 32, 32}, {64, 64, 36, 6}}},
        DiffCase{"tile_of_one_pixel", 4, 2, 1, {{1, 0}, {2, 0}, {0, 1}},
                 {{1, 0, 2, 1}, {0, 1, 1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirtyRects, WholePictureWhenThePreviousIsMissingOrOfAnotherSize) {
  CapturedFrame now = make_frame(64, 48);
  CapturedFrame other = make_frame(32, 48);
  std::vector<TileRect> got;
  dirty_tiles({}, 32, now.pixels, 64, 48, got);
  EXPECT_EQ(got, (std::vector<TileRect>{{0, 0, 64, 48}}));
  dirty_tiles(other.pixels, 32, now.pixels, 64, 48, got);
  EXPECT_EQ(got, (std::vector<TileRect>{{0, 0, 64, 48}}));
}

TEST(DirtyRects, WholePictureWhenBuffersDoNotMatchTheSize) {
  // Equal lengths, but shorter than 4 x width x height: never read past them.
  std::vector<std::uint8_t> a(100, 1), b(100, 2);
  std::vector<TileRect> got;
  dirty_tiles(a, 32, b, 64, 48, got);
  EXPECT_EQ(got, (std::vector<TileRect>{{0, 0, 64, 48}}));
}

}  // namespace
}  // namespace telvo::capture::diff
