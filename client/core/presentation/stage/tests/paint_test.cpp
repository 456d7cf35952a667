// Letterboxed painting onto cairo image surfaces: a picture that already has
// the size it takes in the area is copied pixel for pixel, also through a
// surface of scale 2 painted in physical pixels as the attendee window
// paints; a picture of another size still fills its place.
#include "presentation/stage/letterbox.h"
#include "presentation/stage/linux/paint.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

namespace telvo::presentation::stage {
namespace {

// Neighbouring pixels differ in every channel, so any filtering shows.
std::vector<std::uint32_t> checker(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint32_t> px(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      px[std::size_t{y} * width + x] = ((x + y) % 2 ? 0x00F02010u : 0x000FD0E0u) ^ ((x * 7 + y * 13) & 0x0F0F0F);
  return px;
}

// A surface of `device_scale` (as GTK gives a window of that scale), drawn
// on in its physical pixels as the attendee window's draw handler does.
struct Canvas {
  Canvas(int width, int height, double device_scale) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_set_device_scale(surface, device_scale, device_scale);
    cr = cairo_create(surface);
    cairo_scale(cr, 1.0 / device_scale, 1.0 / device_scale);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  std::uint32_t at(int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

constexpr std::uint32_t kBar = 0x1B1B1F;

TEST(PaintLetterboxed, APictureAtItsFittedSizeIsCopiedPixelForPixel) {
  for (double device_scale : {1.0, 2.0}) {
    // A 1280 x 760 client area in physical pixels; a 16:9 picture fits as
    // 1280 x 720 between two 20-pixel bars.
    Canvas canvas(1280, 760, device_scale);
    const StageRect area{0, 0, 1280, 760};
    const Letterbox box = letterbox(area, 1920, 1080);
    ASSERT_EQ(box.picture, (StageRect{0, 20, 1280, 720}));
    const auto px = checker(1280, 720);
    paint_letterboxed(canvas.cr, area, Picture{px.data(), px.size(), 1280, 720}, "", device_scale);
    for (int y = 0; y < 720; y += 7)
      for (int x = 0; x < 1280; x += 3)
        ASSERT_EQ(canvas.at(x, y + 20), px[std::size_t(y) * 1280 + x]) << "scale " << device_scale << " at " << x << "," << y;
    for (int x : {0, 1279}) {
      ASSERT_EQ(canvas.at(x, 19 + 20), px[19 * 1280 + x]);
      ASSERT_EQ(canvas.at(x, 20 + 719), px[719 * 1280 + x]);
    }
    EXPECT_EQ(canvas.at(0, 19), kBar);
    EXPECT_EQ(canvas.at(640, 740), kBar);
  }
}

// A picture decoded before the window was resized is scaled into its place
// until the next one arrives at the new size.
TEST(PaintLetterboxed, APictureOfAnotherSizeStillFillsItsPlace) {
  Canvas canvas(1280, 760, 1.0);
  const std::vector<std::uint32_t> px(320 * 180, 0x00336699u);
  paint_letterboxed(canvas.cr, {0, 0, 1280, 760}, Picture{px.data(), px.size(), 320, 180}, "", 1.0);
  for (auto [x, y] : {std::pair{0, 20}, {1279, 739}, {640, 380}}) EXPECT_EQ(canvas.at(x, y), 0x336699u) << x << "," << y;
  EXPECT_EQ(canvas.at(0, 19), kBar);
  EXPECT_EQ(canvas.at(1279, 740), kBar);
}

}  // namespace
}  // namespace telvo::presentation::stage
