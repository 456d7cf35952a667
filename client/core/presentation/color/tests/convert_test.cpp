/*
 * Checks the BGRA to NV12 conversion, its inverse and the halving filter against integer formulas
 * worked out here one pixel at a time. Sources are either flat pictures, whose results can be
 * listed by hand, or seeded noise, which also shows a byte read from the wrong place. Expected
 * bytes are exact; only the round trip through NV12 allows a difference of 1. The remaining tests
 * pin the contract around the pixels: output sizes, refusal of short sources with the output kept,
 * and the place of the chroma plane in a padded picture.
 */
#include "presentation/color/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace telvo::presentation::color {
namespace {

struct Bgr {
  std::uint8_t b, g, r;
};

// A width x height BGRA picture of one colour with `stride` bytes a row;
// the bytes past each row are 0xEE.
std::vector<std::uint8_t> solid(Bgr c, std::uint32_t width, std::uint32_t height, std::size_t stride) {
  std::vector<std::uint8_t> px(stride * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + y * stride + 4 * x;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      // The fourth byte is neither 0 nor 255, so a conversion that let it into its sums would miss
      // the expected bytes.
      p[3] = 0x55;
    }
  }
  return px;
}

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes.
std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(bytes);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Example {
  const char* name;
  Bgr bgr;
  std::uint8_t y, cb, cr;
};
// Red gives y = ((66 * 255 + 128) >> 8) + 16 = 66 + 16 = 82 and cb = 128 + ((-38 * 255 + 128) >>
// 8) = 128 - 38 = 90; the shift takes -37.35 down to -38, not towards 0.
const Example kExamples[] = {
    {"white", {255, 255, 255}, 235, 128, 128}, {"black", {0, 0, 0}, 16, 128, 128},
    {"red", {0, 0, 255}, 82, 90, 240},         {"green", {0, 255, 0}, 144, 54, 34},
    {"blue", {255, 0, 0}, 41, 240, 110},
};

TEST(BgraToNv12, ColourExamples) {
  for (const auto& e : kExamples) {
    auto px = solid(e.bgr, 4, 2, 16);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(bgra_to_nv12(px, 16, 4, 2, out)) << e.name;
    ASSERT_EQ(out.size(), 12u) << e.name;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], e.y) << e.name;
    for (int i = 8; i < 12; i += 2) {
      EXPECT_EQ(out[i], e.cb) << e.name;
      EXPECT_EQ(out[i + 1], e.cr) << e.name;
    }
  }
}

TEST(Nv12ToBgra, ColourExamplesAndRoundTrips) {
  // Red shows both the clamp and the rounding: luma 66, u = -38 and v = 112 give r = 65604 >> 8 =
  // 256, cut to 255, g = 300 >> 8 = 1 and b = 188 >> 8 = 0.
  struct Case {
    std::uint8_t y, cb, cr;
    std::uint8_t r, g, b;
  } cases[] = {{235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0}, {82, 90, 240, 255, 1, 0}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> nv12 = {c.y, c.y, c.y, c.y, c.cb, c.cr};
    std::vector<std::uint32_t> out;
    ASSERT_TRUE(nv12_to_bgra(nv12, 2, 2, 2, 2, out));
    ASSERT_EQ(out.size(), 4u);
    for (auto word : out) EXPECT_EQ(word, std::uint32_t{c.b} | std::uint32_t{c.g} << 8 | std::uint32_t{c.r} << 16);
  }
  for (const auto& e : kExamples) {
    auto px = solid(e.bgr, 2, 2, 8);
    std::vector<std::uint8_t> nv12;
    std::vector<std::uint32_t> back;
    ASSERT_TRUE(bgra_to_nv12(px, 8, 2, 2, nv12));
    ASSERT_TRUE(nv12_to_bgra(nv12, 2, 2, 2, 2, back));
    // Both directions round to whole bytes, so a colour can come back one step off: red returns
    // with green 1.
    for (auto word : back) {
      EXPECT_LE(std::abs(static_cast<int>(word & 0xff) - e.bgr.b), 1) << e.name;
      EXPECT_LE(std::abs(static_cast<int>((word >> 8) & 0xff) - e.bgr.g), 1) << e.name;
      EXPECT_LE(std::abs(static_cast<int>((word >> 16) & 0xff) - e.bgr.r), 1) << e.name;
      EXPECT_EQ(word >> 24, 0u) << e.name;
    }
  }
}

// The block 10, 11, 12, 14 in the blue channel: the box filter rounds its
// mean (12), the chroma mean truncates it (11).
TEST(Means, ScaleRoundsAndChromaTruncates) {
  // The 2 x 2 pattern repeats over the 4 x 4 picture, so each block has the same mean and the
  // first output pixel stands for the others.
  std::vector<std::uint8_t> px(4 * 4 * 4, 0);
  const std::uint8_t blues[2][2] = {{10, 11}, {12, 14}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) px[y * 16 + 4 * x] = blues[y % 2][x % 2];
  }
  std::vector<std::uint8_t> scaled;
  auto width = scale_bgra(px, 16, 4, 4, scaled);
  ASSERT_TRUE(width);
  ASSERT_EQ(*width, 2u);
  ASSERT_EQ(scaled.size(), 16u);
  // The block's sum is 47: (47 + 2) >> 2 = 12 here, but 47 >> 2 = 11 for the chroma below.
  EXPECT_EQ(scaled[0], 12);

  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(bgra_to_nv12(px, 16, 4, 4, nv12));
  // The chroma of the block's mean 11 (11 and 12 give the same bytes here;
  // the next test shows the truncation where the bytes differ).
  auto cb = [](int b) { return 128 + ((112 * b + 128) >> 8); };
  auto cr = [](int b) { return 128 + ((-18 * b + 128) >> 8); };
  // 16 luma bytes come first, so the first pair is at 16 and 17. Cb is 128 + (1360 >> 8) = 133 and
  // Cr is 128 + (-70 >> 8) = 127, since shifting a negative sum rounds down to -1.
  EXPECT_EQ(nv12[16], cb(11));
  EXPECT_EQ(nv12[17], cr(11));
}

TEST(Means, ChromaMeanTruncatesWhereRoundingWouldDiffer) {
  // Blue block 252, 252, 252, 255: truncated mean 252, rounded mean 253,
  // two values whose Cb differs.
  std::vector<std::uint8_t> px(2 * 2 * 4, 0);
  px[0] = 252;
  px[4] = 252;
  px[8] = 252;
  px[12] = 255;
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(bgra_to_nv12(px, 8, 2, 2, nv12));
  auto cb = [](int b) { return 128 + ((112 * b + 128) >> 8); };
  // Guards the test itself: cb(252) = 128 + 110 = 238 and cb(253) = 128 + 111 = 239. Were they
  // equal, the check below would pass with either way of taking the mean.
  ASSERT_NE(cb(252), cb(253));
  EXPECT_EQ(nv12[4], cb(252));
}

TEST(BgraToNv12, VectorAndScalarPathsGiveTheFormulasBytes) {
  // The widths lie on and beside 16 and 32, so rows are tested with and without a remainder after
  // steps of 16 pixels. They are even because two columns share a chroma pair.
  for (std::uint32_t width : {2u, 16u, 18u, 30u, 32u, 34u, 640u}) {
    const std::uint32_t height = 6;
    std::size_t stride = 4 * width + 8;
    auto px = noise(stride * height, width);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(bgra_to_nv12(px, stride, width, height, out));
    ASSERT_EQ(out.size(), width * height * 3 / 2);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = px.data() + y * stride + 4 * x;
        int expected = ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16;
        ASSERT_EQ(out[y * width + x], expected) << "width " << width << " at " << x << "," << y;
      }
    }
    for (std::uint32_t j = 0; j < height / 2; ++j) {
      for (std::uint32_t i = 0; i < width / 2; ++i) {
        int sum[3] = {};
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const std::uint8_t* p = px.data() + (2 * j + dy) * stride + 4 * (2 * i + dx);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
          }
        }
        // Each channel's mean is truncated before the weights are applied; weighting the sums of
        // four and shifting once can give other bytes.
        int b = sum[0] >> 2, g = sum[1] >> 2, r = sum[2] >> 2;
        const std::uint8_t* pair = out.data() + width * height + j * width + 2 * i;
        ASSERT_EQ(pair[0], 128 + ((112 * b - 74 * g - 38 * r + 128) >> 8)) << "width " << width;
        ASSERT_EQ(pair[1], 128 + ((112 * r - 94 * g - 18 * b + 128) >> 8)) << "width " << width;
      }
    }
  }
}

TEST(BgraToNv12, WideStrideIsReadOnlyUpToTheWidthAndWrittenPacked) {
  const std::uint32_t width = 20, height = 4;
  auto narrow = noise(4 * width * height, 7);
  // Only the first 80 of each 200 bytes are pixels; the 0xFF filling would show in the comparison
  // if it were read.
  std::vector<std::uint8_t> wide(200 * height, 0xFF);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(narrow.begin() + y * 4 * width, 4 * width, wide.begin() + y * 200);
  }
  std::vector<std::uint8_t> a, b;
  ASSERT_TRUE(bgra_to_nv12(narrow, 4 * width, width, height, a));
  ASSERT_TRUE(bgra_to_nv12(wide, 200, width, height, b));
  EXPECT_EQ(a, b);
}

TEST(BgraToNv12, OutputVectorIsSetToExactlyTheSize) {
  auto px = solid({1, 2, 3}, 4, 4, 16);
  std::vector<std::uint8_t> out(1000, 0xAB);
  ASSERT_TRUE(bgra_to_nv12(px, 16, 4, 4, out));
  EXPECT_EQ(out.size(), 24u);
  const auto* before = out.data();
  ASSERT_TRUE(bgra_to_nv12(px, 16, 4, 4, out));
  EXPECT_EQ(out.data(), before);
}

TEST(Conversions, ShortSourcesAreRefusedAndLeaveTheOutputAlone) {
  std::vector<std::uint8_t> px(16 * 3 + 15, 0);
  std::vector<std::uint8_t> bytes = {9};
  std::vector<std::uint32_t> words = {9};
  EXPECT_FALSE(bgra_to_nv12(px, 16, 4, 4, bytes));
  EXPECT_FALSE(scale_bgra(px, 16, 4, 4, bytes));
  EXPECT_FALSE(bgra_to_nv12(px, 12, 4, 2, bytes));  // stride below 4 * width
  std::vector<std::uint8_t> nv12(4 * 4 + 7, 0);
  EXPECT_FALSE(nv12_to_bgra(nv12, 4, 4, 4, 4, words));
  // Two luma rows and one chroma row would fit in the 23 bytes, so the row count alone must cause
  // this refusal.
  EXPECT_FALSE(nv12_to_bgra(nv12, 4, 2, 4, 4, words));  // more rows than the luma plane
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{9});
  EXPECT_EQ(words, std::vector<std::uint32_t>{9});
}

TEST(ScaleBgra, OutputSizes) {
  // Each side is halved and then rounded down to an even number: 1922 / 2 = 961 becomes 960, 6
  // gives 2 and 3 gives 0. A side of 0 is a success with an empty picture, and the width is still
  // reported: 100 x 3 returns 50 with no bytes.
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  } cases[] = {{1922, 1082, 960, 540}, {6, 6, 2, 2}, {3, 100, 0, 0}, {100, 3, 50, 0}, {8, 4, 4, 2}};
  for (const auto& c : cases) {
    std::size_t stride = 4 * c.width;
    std::vector<std::uint8_t> px(stride * c.height, 100);
    std::vector<std::uint8_t> out(7, 1);
    auto width = scale_bgra(px, stride, c.width, c.height, out);
    ASSERT_TRUE(width) << c.width << "x" << c.height;
    EXPECT_EQ(*width, c.out_width) << c.width;
    EXPECT_EQ(out.size(), 4u * c.out_width * c.out_height) << c.width << "x" << c.height;
  }
}

TEST(ScaleBgra, EveryByteIsTheRoundedBoxMeanAndExtraColumnsAreIgnored) {
  const std::uint32_t width = 10, height = 6;  // 10 -> 4: columns 8 and 9 unused
  std::size_t stride = 4 * width + 4;
  auto px = noise(stride * height, 3);
  std::vector<std::uint8_t> out;
  auto out_w = scale_bgra(px, stride, width, height, out);
  ASSERT_TRUE(out_w);
  ASSERT_EQ(*out_w, 4u);
  ASSERT_EQ(out.size(), 4u * 4 * 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      for (int c = 0; c < 4; ++c) {
        auto at = [&](std::uint32_t sx, std::uint32_t sy) { return px[sy * stride + 4 * sx + c]; };
        int mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2;
        EXPECT_EQ(out[(y * 4 + x) * 4 + c], mean) << x << "," << y << " byte " << c;
      }
    }
  }
  // Changing the ignored columns and rows changes nothing.
  auto before = out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 8; x < width; ++x) px[y * stride + 4 * x] ^= 0xFF;
  }
  for (std::uint32_t x = 0; x < 4 * width; ++x) px[4 * stride + x] ^= 0xFF;
  ASSERT_TRUE(scale_bgra(px, stride, width, height, out));
  EXPECT_EQ(out, before);
}

// The inverse conversion's formula for the pixel (x, y), one pixel at a time.
std::uint32_t formula_word(const std::vector<std::uint8_t>& nv12, std::size_t stride, std::uint32_t luma_rows,
                           std::uint32_t x, std::uint32_t y) {
  // Luma below 16 makes this negative; it is not cut here, only the finished channel sums are.
  int luma = nv12[y * stride + x] - 16;
  // Two rows share a chroma row (y / 2), and clearing the lowest bit of x finds the Cb of the pair
  // two columns share: x = 5 reads bytes 4 and 5.
  const std::uint8_t* pair = nv12.data() + stride * (luma_rows + y / 2) + (x & ~1u);
  int u = pair[0] - 128, v = pair[1] - 128;
  auto clamp = [](int value) { return static_cast<std::uint32_t>(std::clamp(value, 0, 255)); };
  std::uint32_t r = clamp((298 * luma + 409 * v + 128) >> 8);
  std::uint32_t g = clamp((298 * luma - 100 * u - 208 * v + 128) >> 8);
  std::uint32_t b = clamp((298 * luma + 516 * u + 128) >> 8);
  return b | g << 8 | r << 16;
}

// Widths around the 8-pixel vector steps, odd ones included, and the row
// stride past the width, so both the vector and the scalar path and their
// seam are compared with the formula.
TEST(Nv12ToBgra, EveryPixelFollowsTheFormulaWithItsPairsChroma) {
  // Each stride is even and at least the width rounded up to even, because an odd last column
  // still reads a whole pair: at width 7, pixel 6 takes bytes 6 and 7 of its chroma row.
  struct Case {
    std::uint32_t stride, luma_rows, width, height;
  } cases[] = {{8, 6, 8, 6},     {8, 6, 7, 5},     {40, 10, 33, 8},  {2, 2, 1, 1},     {10, 4, 9, 3},
               {16, 4, 15, 4},   {16, 4, 16, 4},   {18, 4, 17, 4},   {48, 6, 47, 5},   {640, 4, 640, 4},
               {1928, 4, 1921, 3}};
  for (const auto& c : cases) {
    auto nv12 = noise(c.stride * (c.luma_rows + (c.luma_rows + 1) / 2), c.width);
    std::vector<std::uint32_t> out;
    ASSERT_TRUE(nv12_to_bgra(nv12, c.stride, c.luma_rows, c.width, c.height, out));
    ASSERT_EQ(out.size(), std::size_t{c.width} * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(out[y * c.width + x], formula_word(nv12, c.stride, c.luma_rows, x, y))
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
}

// Every luma value with the chroma extremes and the middle: the sums that
// the clamps cut at both ends, in every lane position of the vector path.
TEST(Nv12ToBgra, ClampedSumsGiveTheFormulasBytes) {
  const std::uint8_t chroma_values[] = {0, 1, 127, 128, 129, 254, 255};
  const std::uint32_t width = 256, rows = 2;
  for (std::uint8_t u : chroma_values) {
    for (std::uint8_t v : chroma_values) {
      std::vector<std::uint8_t> nv12(width * rows + width);
      // Column number and luma value are the same, so a row holds each luma value once and a
      // failing x names it.
      for (std::uint32_t x = 0; x < width; ++x) nv12[x] = nv12[width + x] = static_cast<std::uint8_t>(x);
      for (std::uint32_t x = 0; x < width; x += 2) {
        nv12[width * rows + x] = u;
        nv12[width * rows + x + 1] = v;
      }
      std::vector<std::uint32_t> out;
      // Luma 255 with u = 255 gives a blue of 534 before the cut; luma 0 with u = 0 gives -277.
      ASSERT_TRUE(nv12_to_bgra(nv12, width, rows, width, rows, out));
      for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          ASSERT_EQ(out[y * width + x], formula_word(nv12, width, rows, x, y)) << +u << "," << +v << " luma " << x;
    }
  }
}

// A decoded 1920 x 1088 picture shown at 1920 x 1080: the chroma plane
// starts after all 1088 luma rows, and the 8 extra rows are never shown.
TEST(Nv12ToBgra, PaddedPictureIsCroppedAndChromaFoundAfterAllLumaRows) {
  const std::uint32_t width = 1920, rows = 1088;
  std::vector<std::uint8_t> nv12(width * rows * 3 / 2, 0);
  std::fill_n(nv12.begin(), width * 1080, 235);                    // white luma
  std::fill_n(nv12.begin() + width * 1080, width * 8, 16);         // black padding rows
  std::fill(nv12.begin() + width * rows, nv12.end(), 128);         // grey chroma
  std::vector<std::uint32_t> out;
  ASSERT_TRUE(nv12_to_bgra(nv12, width, rows, width, 1080, out));
  ASSERT_EQ(out.size(), std::size_t{width} * 1080);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t w) { return w == 0x00FFFFFFu; }));
  // Chroma read from stride * 1080 instead would find luma bytes (235).
  nv12[width * rows] = 240;  // Cb of the top-left pixel: more blue
  ASSERT_TRUE(nv12_to_bgra(nv12, width, rows, width, 1080, out));
  // Blue is already at 255 and stays there; green falls to (65262 - 100 * 112 + 128) >> 8 = 211,
  // which changes the word.
  EXPECT_NE(out[0], 0x00FFFFFFu);
  // Pixel 2 belongs to the next pair, so the change must stay within columns 0 and 1.
  EXPECT_EQ(out[2], 0x00FFFFFFu);
}

}  // namespace
}  // namespace telvo::presentation::color
