#include "client_cli/host/desktop_status.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace telvo::desktop_status {
namespace {

using capture::CapturedFrame;

bool is_text(const CapturedFrame& f, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = f.pixels.data() + 4 * (y * 960 + x);
  return p[0] == 224 && p[1] == 243 && p[2] == 250 && p[3] == 255;
}

bool is_background(const CapturedFrame& f, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = f.pixels.data() + 4 * (y * 960 + x);
  return p[0] == 11 && p[1] == 32 && p[2] == 52 && p[3] == 255;
}

// Reads the glyph of the cell at (x0, y0) of scale s back as ".###." rows,
// checking that every dot is a solid s x s block and the sixth column blank.
std::vector<std::string> read_cell(const CapturedFrame& f, std::int64_t x0, std::int64_t y0, std::int64_t s) {
  std::vector<std::string> rows;
  for (std::int64_t r = 0; r < 7; ++r) {
    std::string row;
    for (std::int64_t c = 0; c < 6; ++c) {
      const bool lit = is_text(f, x0 + c * s, y0 + r * s);
      for (std::int64_t dy = 0; dy < s; ++dy)
        for (std::int64_t dx = 0; dx < s; ++dx)
          EXPECT_EQ(is_text(f, x0 + c * s + dx, y0 + r * s + dy), lit) << "block " << c << "," << r;
      if (c < 5) row += lit ? '#' : '.';
      else EXPECT_FALSE(lit) << "the sixth column stays background";
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(DesktopStatus, FrameIsADark960By540Picture) {
  const std::uint64_t before = capture::unix_time_ms();
  CapturedFrame f = render_status_frame({"", "", "", ""});
  EXPECT_EQ(f.width, 960u);
  EXPECT_EQ(f.height, 540u);
  EXPECT_EQ(f.stride, 3840u);
  ASSERT_EQ(f.pixels.size(), 2073600u);
  EXPECT_GE(f.timestamp, before);
  EXPECT_LE(f.timestamp, capture::unix_time_ms());
  for (std::int64_t y = 0; y < 540; ++y)
    for (std::int64_t x = 0; x < 960; ++x) ASSERT_TRUE(is_background(f, x, y)) << x << "," << y;
}

TEST(DesktopStatus, DrawsTheLetterTable) {
  // 26 letters on line 1: scale 3, left edge (960 - 468) / 2 = 246, top 210.
  CapturedFrame f = render_status_frame({"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", ""});
  const std::vector<std::pair<char, std::vector<std::string>>> pictures = {
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
      {'J', {"..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."}},
      {'N', {"#...#", "##..#", "##..#", "#.#.#", "#..##", "#..##", "#...#"}},
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
  };
  for (const auto& [letter, rows] : pictures) {
    EXPECT_EQ(read_cell(f, 246 + 18 * (letter - 'A'), 210, 3), rows) << letter;
  }
  // Every letter matches its table entry.
  for (int k = 0; k < 26; ++k) {
    std::vector<std::string> rows = read_cell(f, 246 + 18 * k, 210, 3);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(rows[r][c] == '#', (GLYPHS[k][r] & (16 >> c)) != 0) << char('A' + k) << " " << r << "," << c;
      }
    }
  }
}

TEST(DesktopStatus, OtherBytesAreBlankCellsOfFullWidth) {
  // "A1 a" is four cells: centring counts every byte.
  CapturedFrame f = render_status_frame({"A1 a", "", "", ""});
  const std::int64_t x0 = (960 - 6 * 4 * 4) / 2;  // 432
  EXPECT_EQ(read_cell(f, x0, 145, 4)[3], "#####");
  for (std::int64_t y = 0; y < 540; ++y)
    for (std::int64_t x = x0 + 24; x < 960; ++x) ASSERT_TRUE(is_background(f, x, y)) << x << "," << y;
}

TEST(DesktopStatus, EmptyLinesKeepTheirBands) {
  CapturedFrame f = render_status_frame({"", "", "X", ""});
  std::int64_t top = 540, bottom = -1;
  for (std::int64_t y = 0; y < 540; ++y)
    for (std::int64_t x = 0; x < 960; ++x)
      if (is_text(f, x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(top, 275);
  EXPECT_EQ(bottom, 275 + 21 - 1);
}

struct ScaleCase {
  int line;
  std::size_t length;
  std::int64_t scale;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << "line " << c.line << ", " << c.length << " bytes"; }

class DesktopStatusScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DesktopStatusScale, ShrinksLongLinesUntilTheyFit) {
  const ScaleCase& c = GetParam();
  std::string text(c.length, 'H');  // H lights column 0 of rows 0 and 6
  std::array<std::string_view, 4> lines{"", "", "", ""};
  lines[static_cast<std::size_t>(c.line)] = text;
  CapturedFrame f = render_status_frame(lines);
  const std::int64_t m = static_cast<std::int64_t>(c.length);
  const std::int64_t x0 = (960 - 6 * m * c.scale) / 2;
  const std::int64_t y0 = 145 + 65 * c.line;
  EXPECT_FALSE(is_text(f, x0 - 1, y0));
  EXPECT_TRUE(is_text(f, x0, y0));
  EXPECT_TRUE(is_text(f, x0 + c.scale - 1, y0 + 7 * c.scale - 1));
  EXPECT_FALSE(is_text(f, x0, y0 + 7 * c.scale));
  EXPECT_FALSE(is_text(f, x0, y0 - 1));
  // The last cell's right column (the fifth) ends 1 dot before the cell end.
  EXPECT_TRUE(is_text(f, x0 + 6 * m * c.scale - c.scale - 1, y0));
  EXPECT_FALSE(is_text(f, x0 + 6 * m * c.scale - c.scale, y0));
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopStatusScale,
                         ::testing::Values(ScaleCase{0, 1, 4}, ScaleCase{0, 39, 4}, ScaleCase{0, 40, 3},
                                           ScaleCase{0, 52, 3}, ScaleCase{0, 53, 2}, ScaleCase{0, 78, 2},
                                           ScaleCase{0, 79, 1}, ScaleCase{1, 52, 3}, ScaleCase{2, 53, 2},
                                           ScaleCase{3, 78, 2}, ScaleCase{3, 79, 1}, ScaleCase{3, 160, 1}));

TEST(DesktopStatus, LinesWiderThanThePictureAreClipped) {
  std::string text(200, 'M');
  CapturedFrame f = render_status_frame({text, text, text, text});
  EXPECT_EQ(f.pixels.size(), 2073600u);
  EXPECT_TRUE(is_text(f, 0, 145));
}

TEST(DesktopStatus, PicturesCarryTheirLines) {
  struct Case {
    CapturedFrame frame;
    std::array<std::string_view, 4> lines;
  };
  const Case cases[] = {
      {unavailable_frame(true, false),
       {"WINDOWS DESKTOP UNAVAILABLE", "WINDOWS SIGN IN MAY BE REQUIRED", "UNLOCK HOST AT THE COMPUTER",
        "WAITING FOR DESKTOP ACCESS"}},
      {unavailable_frame(true, true),
       {"WINDOWS DESKTOP UNAVAILABLE", "WINDOWS SIGN IN MAY BE REQUIRED", "RECONNECT OR UNLOCK HOST LOCALLY",
        "WAITING FOR DESKTOP ACCESS"}},
      {unavailable_frame(false, false),
       {"RECOVERING SCREEN CAPTURE", "THE HOST DISPLAY IS UNAVAILABLE", "WAITING FOR THE DISPLAY",
        "RETRYING AUTOMATICALLY"}},
      {unavailable_frame(false, true),
       {"RECOVERING SCREEN CAPTURE", "THE HOST DISPLAY IS UNAVAILABLE", "WAITING FOR THE DISPLAY",
        "RETRYING AUTOMATICALLY"}},
      {disconnected_frame(true),
       {"REMOTE DESKTOP SESSION DISCONNECTED", "THE WINDOWS SESSION HAS NO DISPLAY",
        "MOVING THE SESSION TO THE CONSOLE", "RETRYING AUTOMATICALLY"}},
      {disconnected_frame(false),
       {"REMOTE DESKTOP SESSION DISCONNECTED", "THE WINDOWS SESSION HAS NO DISPLAY",
        "ENABLE THE OVRA HOST SERVICE ON HOST", "OR RECONNECT USING REMOTE DESKTOP"}},
      {minimized_frame(),
       {"REMOTE DESKTOP WINDOW MINIMIZED", "WINDOWS STOPPED DRAWING THIS SESSION",
        "RESTORE THE RDP WINDOW OR USE MENU", "MOVE HOST SESSION TO CONSOLE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines[0]) + " / " + std::string(c.lines[2]));
    EXPECT_TRUE(c.frame.pixels == render_status_frame(c.lines).pixels);
  }
  EXPECT_FALSE(unavailable_frame(true, false).pixels == unavailable_frame(true, true).pixels);
  EXPECT_FALSE(disconnected_frame(true).pixels == disconnected_frame(false).pixels);
}

}  // namespace
}  // namespace telvo::desktop_status
