/*
 * Draws a synthetic desktop whose content depends on the picture index alone, so encoders can be
 * compared on equal input. Cairo paints directly into the returned vector, back to front:
 * gradient, window, clipped text, banner, clock. The vector must therefore outlive the surface,
 * which is flushed and destroyed before the return.
 */
#include "frames.h"

#include <cairo.h>

#include <cstdio>
#include <string>

namespace media_bench {

std::vector<std::uint8_t> desktop_frame(std::uint32_t index) {
  const int stride = 4 * static_cast<int>(kWidth);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * kHeight);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_RGB24, kWidth, kHeight, stride);
  cairo_t* cr = cairo_create(surface);

  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.12, 0.30, 0.55);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.05, 0.10, 0.25);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  // A text window whose contents scroll by 6 pixels a picture.
  const double wx = 200, wy = 120, ww = 1100, wh = 760;
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.88);
  cairo_rectangle(cr, wx, wy, ww, 32);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, wx, wy + 32, ww, wh - 32);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_rectangle(cr, wx, wy + 32, ww, wh - 32);
  cairo_clip(cr);
  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 15);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  const int line_height = 20;
  int scrolled = static_cast<int>(index) * 6;
  int first = scrolled / line_height;
  // 760 / 20 + 2 gives 40 lines, enough to fill the window when the top line is partly scrolled
  // out; the clip cuts off the excess.
  for (int k = 0; k < (static_cast<int>(wh) / line_height) + 2; ++k) {
    int line = first + k;
    std::string text = "  " + std::to_string(line) + "  for (auto& item : items) total += item.price * item.count; // " +
                       std::to_string(line * 7919 % 1000);
    cairo_move_to(cr, wx + 10, wy + 52 + k * line_height - scrolled % line_height);
    cairo_show_text(cr, text.c_str());
  }
  cairo_restore(cr);

  // A banner that moves 8 pixels a picture and a clock that changes.
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 48);
  cairo_set_source_rgb(cr, 1, 0.85, 0.2);
  // The start wraps to the left edge after 240 pictures, since 240 * 8 = 1920.
  cairo_move_to(cr, (index * 8) % kWidth, 980);
  cairo_show_text(cr, "Quarterly review: moving text over the desktop");
  char clock[32];
  // Each picture advances the clock by a tenth of a second: index 615 shows 12:01:01.5.
  std::snprintf(clock, sizeof clock, "12:%02u:%02u.%u", index / 600 % 60, index / 10 % 60, index % 10);
  cairo_set_font_size(cr, 28);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 1650, 60);
  cairo_show_text(cr, clock);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return px;
}

}  // namespace media_bench
