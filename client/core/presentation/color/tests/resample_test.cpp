/*
 * Compares the resizer with exact answers computed here: the weight tables with fractions worked
 * out by hand, and shrunk pictures with a double-precision area average. Noise pictures are
 * checked byte by byte within a known rounding error, and a picture whose rows are made on demand
 * must match the one resized whole. The last test draws text with Pango, sends it through NV12 and
 * back, and measures cairo's own shrinking and the resizer against the same reference, so the two
 * figures can be set side by side.
 */
#include "presentation/color/convert.h"
#include "presentation/color/resample.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>

namespace telvo::presentation::color {
namespace {

std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(bytes);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(ResampleAxis, WeightsCoverTheirSpanAndSumToOne) {
  // 3 -> 2: output 0 covers [0, 1.5): two thirds of sample 0, one third of 1.
  const auto shrink = resample_axis(3, 2);
  ASSERT_EQ(shrink.taps, 2u);
  EXPECT_EQ(shrink.first, (std::vector<std::uint32_t>{0, 1}));
  // 16384 * 2 / 3 rounds to 10923 and 16384 / 3 to 5461, together 16384. Output 1 covers [1.5, 3):
  // half of sample 1 and all of sample 2, so its weights are the mirror image.
  EXPECT_EQ(shrink.weights, (std::vector<std::int16_t>{10923, 5461, 5461, 10923}));
  // The same size: every output is its own sample.
  const auto same = resample_axis(5, 5);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(same.first[i], i);
    EXPECT_EQ(same.weights[i * same.taps], 16384);
  }
  for (auto [in, out] : {std::pair{1920u, 1280u}, {1920u, 1366u}, {1080u, 760u}, {7u, 3u}, {3u, 7u}, {1u, 4u},
                         {1920u, 97u}}) {
    const auto axis = resample_axis(in, out);
    ASSERT_EQ(axis.first.size(), out);
    for (std::uint32_t i = 0; i < out; ++i) {
      const auto* w = axis.weights.data() + std::size_t{i} * axis.taps;
      EXPECT_EQ(std::accumulate(w, w + axis.taps, 0), 16384) << in << " -> " << out << " at " << i;
      EXPECT_LT(axis.first[i], in);
      EXPECT_TRUE(std::all_of(w, w + axis.taps, [](std::int16_t v) { return v >= 0; }));
    }
    // Shrinking needs at most ceil(in / out) + 1 taps, rounded up to even.
    if (out < in) {
      // Adding 2 and clearing the lowest bit is ceil + 1 rounded up to even: 1920 -> 97 has ceil
      // 20, so 21 becomes 22; 7 -> 3 has ceil 3 and stays at 4.
      EXPECT_LE(axis.taps, ((in + out - 1) / out + 2) & ~1u) << in << " -> " << out;
    }
  }
}

// The exact area average of a plane (double precision) to out_w x out_h.
std::vector<double> area_reference(const std::vector<std::uint8_t>& plane, std::size_t stride, std::uint32_t w,
                                   std::uint32_t h, std::uint32_t channels, std::uint32_t out_w, std::uint32_t out_h) {
  std::vector<double> out(std::size_t{out_w} * out_h * channels);
  const double sx = double(w) / out_w, sy = double(h) / out_h;
  for (std::uint32_t oy = 0; oy < out_h; ++oy) {
    for (std::uint32_t ox = 0; ox < out_w; ++ox) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        // Starts at the first source row that output row oy touches; y < h stops a product rounded
        // just above h from reading past the plane.
        for (auto y = static_cast<std::uint32_t>(oy * sy); y < h && y < (oy + 1) * sy; ++y) {
          // The length that source row y shares with the output row. For 3 rows to 2, output 0
          // ends at 1.5: row 0 counts 1 and row 1 counts 1.5 - 1 = 0.5.
          const double wy = std::min<double>(y + 1, (oy + 1) * sy) - std::max<double>(y, oy * sy);
          for (auto x = static_cast<std::uint32_t>(ox * sx); x < w && x < (ox + 1) * sx; ++x) {
            const double wx = std::min<double>(x + 1, (ox + 1) * sx) - std::max<double>(x, ox * sx);
            sum += wx * wy * plane[y * stride + std::size_t{x} * channels + c];
          }
        }
        // The overlaps add up to the output pixel's area in source pixels, sx * sy, so dividing
        // turns the sum into a mean: 1 / 1.5 and 0.5 / 1.5 are the two thirds and one third of the
        // axis test.
        out[(std::size_t{oy} * out_w + ox) * channels + c] = sum / (sx * sy);
      }
    }
  }
  return out;
}

// Copying the bytes keeps their order in memory, so byte i here and in bytes_of is the same
// channel whatever the byte order of the machine.
std::vector<std::uint32_t> noise_pixels(std::size_t count, unsigned seed) {
  auto bytes = noise(count * 4, seed);
  std::vector<std::uint32_t> out(count);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> out(pixels.size() * 4);
  std::memcpy(out.data(), pixels.data(), out.size());
  return out;
}

// Shrinking is the exact area average of every byte to within its rounding,
// at ratios that are and are not whole, and in one axis only.
TEST(BgraResizer, ShrinkingIsTheAreaAverageOfEveryByte) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  } cases[] = {{96, 60, 64, 40}, {97, 61, 41, 23}, {64, 48, 32, 24}, {40, 40, 13, 7}, {30, 20, 30, 7}, {45, 9, 16, 9}};
  // One resizer serves all the sizes, so weight tables kept from one case must be replaced in the
  // next.
  BgraResizer resizer;
  for (const auto& c : cases) {
    const auto pixels = noise_pixels(std::size_t{c.width} * c.height, c.width * 7 + c.out_width);
    std::vector<std::uint32_t> out;
    ASSERT_TRUE(resizer.resize(pixels, c.width, c.height, c.out_width, c.out_height, out));
    ASSERT_EQ(out.size(), std::size_t{c.out_width} * c.out_height);
    const auto reference = area_reference(bytes_of(pixels), 4 * c.width, c.width, c.height, 4, c.out_width, c.out_height);
    const auto got = bytes_of(out);
    // Rounding to a byte accounts for 0.5; the other 0.1 is left for the fixed-point weights and
    // the 1/128 steps between the two passes.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], reference[i], 0.6) << c.width << "x" << c.height << " -> " << c.out_width << "x"
                                             << c.out_height << " byte " << i;
  }
}

TEST(BgraResizer, GrowingIsBilinearBetweenTheNearestCentres) {
  const std::vector<std::uint32_t> two = {0x00000000u, 0xFFFFFFFFu};
  BgraResizer resizer;
  std::vector<std::uint32_t> out;
  // Output i has its centre at (i + 0.5) / 2 - 0.5. At 0.25 the value is 63.75, rounded to 64
  // (0x40), and at 0.75 it is 191.25, rounded to 191 (0xBF).
  ASSERT_TRUE(resizer.resize(two, 2, 1, 4, 1, out));
  // Centres at -0.25 (the edge), 0.25, 0.75 and 1.25 (the edge).
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0x00000000u, 0x40404040u, 0xBFBFBFBFu, 0xFFFFFFFFu}));
}

TEST(BgraResizer, TheSameSizeCopiesAndAFlatPictureStaysFlatAtAnySize) {
  const std::uint32_t w = 50, h = 30;
  const auto pixels = noise_pixels(std::size_t{w} * h, 5);
  BgraResizer resizer;
  std::vector<std::uint32_t> out;
  ASSERT_TRUE(resizer.resize(pixels, w, h, w, h, out));
  EXPECT_EQ(out, pixels);
  const std::vector<std::uint32_t> flat(std::size_t{w} * h, 0x00A1B2C3u);
  // A flat picture keeps its bytes because each row of weights sums to exactly 16384; a sum even
  // slightly off could shift a channel by one. The sizes include 300 x 2, which grows one side and
  // shrinks the other.
  for (auto [ow, oh] : {std::pair{17u, 9u}, {33u, 20u}, {100u, 61u}, {1u, 1u}, {300u, 2u}}) {
    ASSERT_TRUE(resizer.resize(flat, w, h, ow, oh, out));
    ASSERT_EQ(out.size(), std::size_t{ow} * oh);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint32_t p) { return p == 0x00A1B2C3u; })) << ow << "x" << oh;
  }
}

TEST(BgraResizer, AShortSourceIsRefusedAndEmptySizesGiveNothing) {
  std::vector<std::uint32_t> pixels(16 * 16 - 1, 0);
  std::vector<std::uint32_t> out = {9};
  BgraResizer resizer;
  EXPECT_FALSE(resizer.resize(pixels, 16, 16, 8, 8, out));
  EXPECT_EQ(out, std::vector<std::uint32_t>{9});
  pixels.push_back(0);
  ASSERT_TRUE(resizer.resize(pixels, 16, 16, 0, 8, out));
  EXPECT_TRUE(out.empty());
}

// Converting the rows as the resizer asks for them gives the bytes of
// converting the whole picture first, each source row made once.
TEST(BgraResizer, RowsMadeOnDemandGiveTheBytesOfTheWholePicture) {
  // The cases take in a stride past the width, luma rows past the height, odd sides, and 30 rows
  // grown to 100, where several output rows need the same source row and it has to be kept instead
  // of made again.
  struct Case {
    std::uint32_t width, height, stride, luma_rows, out_width, out_height;
  } cases[] = {{96, 60, 96, 64, 64, 40}, {97, 61, 100, 62, 41, 23}, {40, 30, 40, 30, 13, 100}, {64, 36, 64, 36, 64, 36}};
  for (const auto& c : cases) {
    const auto nv12 = noise(std::size_t{c.stride} * (c.luma_rows + (c.luma_rows + 1) / 2), c.width + c.out_height);
    std::vector<std::uint32_t> full, whole, rows;
    ASSERT_TRUE(nv12_to_bgra(nv12, c.stride, c.luma_rows, c.width, c.height, full));
    BgraResizer a, b;
    ASSERT_TRUE(a.resize(full, c.width, c.height, c.out_width, c.out_height, whole));
    std::vector<int> made(c.height, 0);
    auto fill = [&](std::uint32_t y, std::uint32_t* row) {
      ++made[y];
      return nv12_row_to_bgra(nv12, c.stride, c.luma_rows, c.width, c.height, y, row);
    };
    // The failing fill below runs on the same resizer with the same sizes, so rows left in b from
    // this call must not stand in for those of the next source.
    ASSERT_TRUE(b.resize_rows(fill, c.width, c.height, c.out_width, c.out_height, rows));
    EXPECT_EQ(rows, whole) << c.width << "x" << c.height << " -> " << c.out_width << "x" << c.out_height;
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](int n) { return n <= 1; })) << c.width;
    // A row that cannot be made ends the resize with its error.
    EXPECT_FALSE(b.resize_rows([](std::uint32_t, std::uint32_t*) { return common::Result<void>(common::fail("no row")); },
                               c.width, c.height, c.out_width, c.out_height, rows));
  }
  std::vector<std::uint32_t> row(8);
  const std::vector<std::uint8_t> small(8 * 4 + 8 * 2);
  EXPECT_FALSE(nv12_row_to_bgra(small, 8, 4, 8, 4, 4, row.data()));  // past the height
  EXPECT_TRUE(nv12_row_to_bgra(small, 8, 4, 8, 4, 3, row.data()));
}

// A desktop of small text: lines of 11-pixel text in dark on light, light
// on dark and in colours, as a 1920 x 1080 BGRA picture.
std::vector<std::uint8_t> text_desktop(std::uint32_t width, std::uint32_t height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.12, 0.13, 0.16);
  cairo_rectangle(cr, 0, 0, 560, height);
  cairo_fill(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  const char* words = "int main(int argc, char** argv) { return run(parse(argc, argv)).value_or(1); } // 0123456789 ";
  const double colours[][3] = {{0.05, 0.05, 0.05}, {0.7, 0.1, 0.1}, {0.1, 0.4, 0.8}, {0.1, 0.5, 0.2}};
  int line = 0;
  for (int y = 4; y + 14 < int(height); y += 15, ++line) {
    for (int column = 0; column < 3; ++column) {
      const int x = column == 0 ? 8 : 580 + (column - 1) * 670;
      if (column == 0) cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
      else {
        const auto& c = colours[(line + column) % 4];
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
      }
      pango_layout_set_text(layout, (std::to_string(line) + " " + words).c_str(), -1);
      // The widths keep each column clear of the next: 8 + 540 ends inside the dark 560, and 580 +
      // 650 = 1230 ends before the third column at 1250.
      pango_layout_set_width(layout, (column == 0 ? 540 : 650) * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
    }
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  // cairo chooses the stride, so rows are copied one at a time into a packed picture; this has to
  // happen before the surface is destroyed, as the data belongs to it.
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(out.data() + y * width * 4, data + y * stride, width * 4);
  cairo_surface_destroy(surface);
  return out;
}

// cairo's GOOD filter shrinking 32-bit pixels, as the window painted them.
std::vector<std::uint8_t> cairo_good(const std::vector<std::uint32_t>& pixels, std::uint32_t w, std::uint32_t h,
                                     std::uint32_t out_w, std::uint32_t out_h) {
  // The surface uses the pixel memory in place, so `pixels` must outlive it. The const_cast only
  // satisfies cairo's signature: the surface is painted from, not drawn on.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.data())), CAIRO_FORMAT_RGB24, int(w), int(h),
      int(w * 4));
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(out_w), int(out_h));
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, double(out_w) / w, double(out_h) / h);
  // The source is fixed to the scale in force when it is set, so cairo_scale comes first; extend
  // and filter are properties of that source pattern and have to follow it.
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * 4);
  const unsigned char* data = cairo_image_surface_get_data(target);
  for (std::uint32_t y = 0; y < out_h; ++y)
    std::memcpy(out.data() + y * out_w * 4, data + y * cairo_image_surface_get_stride(target), out_w * 4);
  cairo_surface_destroy(target);
  cairo_surface_destroy(source);
  return out;
}

// PSNR of the blue, green and red bytes against the reference.
double psnr(const std::uint8_t* bytes, const std::vector<double>& reference, std::size_t pixels) {
  double squared = 0;
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = bytes[4 * i + c] - reference[4 * i + c];
      squared += d * d;
    }
  // A mean squared error of 1 gives 48.1 dB. The fourth byte is left out because RGB24 does not
  // define it.
  return 10 * std::log10(255.0 * 255.0 / (squared / (3.0 * pixels)));
}

// A 1080p desktop of small text shrunk to 1280 x 720 stays as legible as
// cairo's GOOD filter left it: against the exact area average of the full
// decoded picture, no more than 1 dB below GOOD, and above 30 dB.
TEST(BgraResizer, SmallTextShrunkTo720pIsAsCloseToTheAreaAverageAsCairosGoodFilter) {
  const std::uint32_t w = 1920, h = 1080, ow = 1280, oh = 720;
  const auto desktop = text_desktop(w, h);
  std::vector<std::uint8_t> nv12;
  ASSERT_TRUE(bgra_to_nv12(desktop, 4 * w, w, h, nv12));
  std::vector<std::uint32_t> full;
  ASSERT_TRUE(nv12_to_bgra(nv12, w, h, w, h, full));
  std::vector<std::uint8_t> full_bytes(full.size() * 4);
  std::memcpy(full_bytes.data(), full.data(), full_bytes.size());
  // Averaged from the picture after NV12, so the chroma detail lost there counts against neither
  // shrinker.
  const auto reference = area_reference(full_bytes, 4 * w, w, h, 4, ow, oh);

  const auto good = cairo_good(full, w, h, ow, oh);
  BgraResizer resizer;
  std::vector<std::uint32_t> ours;
  ASSERT_TRUE(resizer.resize(full, w, h, ow, oh, ours));

  const double good_db = psnr(good.data(), reference, std::size_t{ow} * oh);
  const double ours_db = psnr(reinterpret_cast<const std::uint8_t*>(ours.data()), reference, std::size_t{ow} * oh);
  std::printf("PSNR against the area average: cairo GOOD %.2f dB, area resizer %.2f dB\n", good_db, ours_db);
  EXPECT_GE(ours_db, good_db - 1.0);
  // Rounding to bytes alone leaves a mean squared error of about 1/12, or 58.9 dB; the 55 dB floor
  // allows about 0.21.
  EXPECT_GT(ours_db, 55.0);
}

}  // namespace
}  // namespace telvo::presentation::color
