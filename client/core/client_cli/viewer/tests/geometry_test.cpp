/*
 * Pins down the arithmetic that places and scales the remote picture, and the conversion of RGBA
 * frames into window pixels. The first group covers window size, fitting, nearest scaling and the
 * three buffer updates: whole frame, single rectangle and changed areas only. The second covers
 * the phone frame, where layout, rendering and pointer mapping are tested with the same 400 x 800
 * window and 1080 x 2400 picture, so their expected numbers must agree. Expected values are exact,
 * so a change in rounding fails here.
 */
#include "client_cli/viewer/phone_frame.h"
#include "client_cli/viewer/geometry.h"

#include <gtest/gtest.h>

namespace telvo::viewer_window {
namespace {

TEST(InitialSizeTest, Table) {
  // Results are rounded down with the aspect ratio kept. In the first row the height limits: 920 /
  // 1080 of 1920 is 1635.6, hence 1635. In the third, 680 / 1080 of 1920 gives 1208. A zero side
  // in the picture gives 1 x 1 instead of a division by zero.
  struct Case {
    std::uint32_t w, h;
    std::optional<Size> work;
    Size expected;
  } cases[] = {
      {1920, 1080, Size{1920, 1040}, {1635, 920}},  // available 1856 x 920
      {800, 600, Size{1920, 1040}, {800, 600}},     // never enlarged
      {1920, 1080, std::nullopt, {1208, 680}},      // 1216 x 680 limit
      {0, 1080, Size{1920, 1040}, {1, 1}},
      {4000, 10, Size{10, 10}, {1, 1}},  // tiny work area: at least 1 x 1
  };
  for (const auto& c : cases) EXPECT_EQ(initial_size(c.w, c.h, c.work), c.expected) << c.w << "x" << c.h;
}

TEST(FitRectTest, Table) {
  // The smaller scale wins and the rest is split evenly. Here 800 / 1000 = 0.8 beats 600 / 500 =
  // 1.2, so the picture is 800 x 400 with (600 - 400) / 2 = 100 above it. The next case is limited
  // by height: 300 x 600, with 250 on the left.
  EXPECT_EQ(fit_rect(800, 600, 1000, 500), (Rect{0, 100, 800, 400}));
  EXPECT_EQ(fit_rect(800, 600, 500, 1000), (Rect{250, 0, 300, 600}));
  EXPECT_EQ(fit_rect(1920, 1080, 1920, 1080), (Rect{0, 0, 1920, 1080}));
  // Within a pixel of the client size: fills it.
  EXPECT_EQ(fit_rect(801, 400, 1000, 500), (Rect{0, 0, 801, 400}));
}

TEST(ScaleNearestTest, RepeatsAndDropsColumns) {
  Pixels source = {1, 2, 3, 4};
  Pixels out;
  scale_nearest(source, 2, 2, 4, 4, out);
  EXPECT_EQ(out, (Pixels{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  // Target column x reads source column x * 3 / 2 rounded down: 0 and 1, so the third source
  // column is dropped. The scaling below shows the same on pixels.
  EXPECT_EQ(column_table(3, 2), (std::vector<std::uint32_t>{0, 1}));
  scale_nearest(Pixels{1, 2, 3}, 3, 1, 2, 1, out);
  EXPECT_EQ(out, (Pixels{1, 2}));
  // A source shorter than its size claims leaves the target black.
  scale_nearest(Pixels{1, 2, 3}, 2, 2, 2, 2, out);
  EXPECT_EQ(out, (Pixels{0, 0, 0, 0}));
}

TEST(FrameToWindowBufferTest, ConvertsRgbaAndRefusesBadFrames) {
  capture::CapturedFrame f;
  f.width = 2;
  f.height = 1;
  f.stride = 8;
  f.pixels = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
  Pixels picture;
  auto size = lib::frame_to_window_buffer(f, picture);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, (Size{2, 1}));
  // Bytes R, G, B, A become 0x00RRGGBB, and the alpha bytes 0x44 and 0xDD vanish.
  EXPECT_EQ(picture, (Pixels{0x112233, 0xAABBCC}));

  // The first two rows have the byte count their dimensions call for, so only the dimension check
  // can refuse them. The third has valid dimensions but 15 bytes where 2 x 2 pixels need 16.
  struct Bad {
    std::uint64_t w, h;
    std::size_t bytes;
    const char* error;
  } bad[] = {{0, 10, 0, "Invalid remote screen dimensions"},
             {16385, 1, 16385 * 4, "Invalid remote screen dimensions"},
             {2, 2, 15, "Invalid remote screen frame length"}};
  for (const auto& b : bad) {
    capture::CapturedFrame frame;
    frame.width = b.w;
    frame.height = b.h;
    frame.pixels.assign(b.bytes, 0);
    auto r = lib::frame_to_window_buffer(frame, picture);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(WindowBufferTest, ADeltaConvertsOnlyItsRectangleAndIsClippedToThePicture) {
  capture::CapturedFrame f;
  f.width = 4;
  f.height = 3;
  f.stride = 16;
  f.pixels.assign(4 * 3 * 4, 0);
  // The red byte carries the pixel's index, so a pixel copied from the wrong place shows up: pixel
  // 6 must become 0x060102.
  for (std::size_t i = 0; i < 12; ++i) {
    f.pixels[i * 4] = static_cast<std::uint8_t>(i);
    f.pixels[i * 4 + 1] = 1;
    f.pixels[i * 4 + 2] = 2;
  }
  Pixels picture(12, 0xFFFFFF);
  lib::update_window_buffer(f, picture, Rect{2, 1, 5, 5});  // reaches past the right and bottom edges
  for (std::size_t i = 0; i < 12; ++i) {
    // i % 4 is the column and i / 4 the row. Clipped to the 4 x 3 picture, the rectangle leaves
    // columns 2 to 3 of rows 1 to 2.
    const bool inside = i % 4 >= 2 && i / 4 >= 1;
    EXPECT_EQ(picture[i], inside ? ((i << 16) | 0x0102) : 0xFFFFFFu) << i;
  }
  Pixels small(3, 7);
  lib::update_window_buffer(f, small, Rect{0, 0, 1, 1});  // not this frame's picture: untouched
  EXPECT_EQ(small, Pixels(3, 7));
}

TEST(WindowBufferTest, AFullFrameOfTheSameSizeReportsOnlyWhatChanged) {
  // A 6 x 5 picture; the new frame differs at (1,1), (4,2) and (2,4).
  capture::CapturedFrame f;
  f.width = 6;
  f.height = 5;
  f.stride = 24;
  f.pixels.assign(6 * 5 * 4, 0x10);
  Pixels picture(30, 0x101010);
  for (auto [x, y] : {std::pair{1, 1}, {4, 2}, {2, 4}}) f.pixels[(y * 6 + x) * 4 + 1] = 0x99;
  const auto changed = lib::update_changed_window_buffer(f, picture);
  // Neighbouring changed rows share one box: (1,1) and (4,2) give columns 1 to 4 of rows 1 to 2.
  // Row 3 is unchanged and ends that box, so (2,4) gets its own.
  EXPECT_EQ(changed, (std::vector<Rect>{{1, 1, 4, 2}, {2, 4, 1, 1}}));
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // Indexes are y * 6 + x: 7, 16 and 26. Pixels inside the first box that did not differ must
    // keep their value.
    const bool moved = i == 7 || i == 16 || i == 26;
    EXPECT_EQ(picture[i], moved ? 0x109910u : 0x101010u) << i;
  }
  // The same frame again changes nothing; another size is left alone.
  EXPECT_TRUE(lib::update_changed_window_buffer(f, picture).empty());
  Pixels other(29, 1);
  EXPECT_TRUE(lib::update_changed_window_buffer(f, other).empty());
  EXPECT_EQ(other, Pixels(29, 1));
}

}  // namespace
}  // namespace telvo::viewer_window

namespace telvo::phone_viewer {
namespace {

using viewer_window::Pixels;

TEST(PhoneLayoutTest, TallPhoneInA400By800Window) {
  // The width follows from the height: 730 * 1080 / 2400 = 328.5, cut to 328. Centring then gives
  // (400 - 328) / 2 = 36 for screen_x and (800 - 730) / 2 = 35 for centre_top; the screen itself
  // starts 3 rows lower.
  const Layout l = layout(400, 800, 1080, 2400);
  ASSERT_TRUE(l.has_screen);
  EXPECT_EQ(l.bezel, 26);
  EXPECT_EQ(l.screen_h, 730);
  EXPECT_EQ(l.screen_w, 328);
  EXPECT_EQ(l.screen_x, 36);
  EXPECT_EQ(l.centre_top, 35);
  EXPECT_EQ(l.screen_y, 38);
  EXPECT_EQ(l.radius, 16);
}

TEST(PhoneRenderTest, DrawsBodyBorderSlotBarAndPicture) {
  Pixels picture(1080 * 2400, 0xABCDEF);
  Pixels out;
  ASSERT_TRUE(render(picture, 1080, 2400, 400, 800, out).has_value());
  ASSERT_EQ(out.size(), 400u * 800u);
  auto at = [&](int x, int y) { return out[static_cast<std::size_t>(y) * 400 + x]; };
  EXPECT_EQ(at(0, 0), kBackground);
  // Body columns 29..369, rows 17..783; the rounded corner leaves (29,17)
  // outside, the middle of the left edge inside.
  EXPECT_EQ(at(29, 17), kBackground);
  EXPECT_EQ(at(29, 400), kBody);
  EXPECT_EQ(at(28, 400), kBackground);
  EXPECT_EQ(at(370, 400), kBody);
  EXPECT_EQ(at(371, 400), kBackground);
  EXPECT_EQ(at(30, 400), kBody);
  EXPECT_EQ(at(31, 400), kInnerBorder);
  EXPECT_EQ(at(200, 25), kSpeaker);   // rows 25..28 (B - 10 .. B - 7)
  EXPECT_EQ(at(200, 29), kInnerBorder);
  EXPECT_EQ(at(200, 775), kHomeBar);  // rows 775..777
  // The corners follow from the layout test: 36 + 328 - 1 = 363 and 38 + 730 - 1 = 767.
  EXPECT_EQ(at(36, 38), 0xABCDEFu);   // first screen pixel
  EXPECT_EQ(at(363, 767), 0xABCDEFu); // last screen pixel
  EXPECT_EQ(at(35, 38), kInnerBorder);
}

TEST(PhoneRenderTest, ErrorsAndTinyWindows) {
  Pixels out;
  Pixels missing(10 * 10 - 1, 0);
  EXPECT_EQ(render(missing, 10, 10, 400, 800, out).error(), "Invalid phone frame");
  Pixels picture(100, 0);
  EXPECT_EQ(render(picture, 10, 10, 8192, 4097, out).error(), "Invalid phone viewport");
  // A window too narrow for the phone is not an error: it is filled with background, and map_point
  // finds no screen to hit.
  ASSERT_TRUE(render(picture, 10, 10, 47, 800, out).has_value());
  EXPECT_EQ(out, Pixels(47 * 800, kBackground));
  EXPECT_FALSE(map_point(20, 20, 47, 800, 10, 10).has_value());
}

TEST(PhoneMapPointTest, MapsTheScreenArea) {
  auto first = map_point(36, 38, 400, 800, 1080, 2400);
  ASSERT_TRUE(first.has_value());
  EXPECT_FLOAT_EQ(first->first, 0.0f);
  EXPECT_FLOAT_EQ(first->second, 0.0f);
  // The last pixel must reach exactly 1, so the divisor is the size minus one: (363 - 36) / 327
  // and (767 - 38) / 729. One pixel further left or down is outside and yields no point.
  auto last = map_point(363, 767, 400, 800, 1080, 2400);
  ASSERT_TRUE(last.has_value());
  EXPECT_FLOAT_EQ(last->first, 1.0f);
  EXPECT_FLOAT_EQ(last->second, 1.0f);
  EXPECT_FALSE(map_point(35, 38, 400, 800, 1080, 2400).has_value());
  EXPECT_FALSE(map_point(36, 768, 400, 800, 1080, 2400).has_value());
}

}  // namespace
}  // namespace telvo::phone_viewer
