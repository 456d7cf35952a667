// Letterboxed painting with cairo, and the caption or placeholder text with
// Pango.
#include "presentation/stage/linux/paint.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>

#include "capture/linux/x11_display.h"
#include "presentation/stage/letterbox.h"
#include "presentation/stage/linux/helper_display.h"

namespace telvo::presentation::stage {

namespace {

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fill_rect(cairo_t* cr, const StageRect& r, Rgb c) {
  set_colour(cr, c);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

// A picture already at the size of `into` is copied pixel for pixel; one
// of another size (decoded before the window was resized) is scaled
// bilinearly until a picture of the new size arrives.
void draw_picture(cairo_t* cr, const Picture& picture, const StageRect& into) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(picture.width));
  if (stride != static_cast<int>(picture.width) * 4) return;
  // Only read: cairo takes a mutable pointer for every image surface.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture.pixels));
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      data, CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height), stride);
  cairo_save(cr);
  cairo_rectangle(cr, into.x, into.y, into.width, into.height);
  cairo_clip(cr);
  cairo_translate(cr, into.x, into.y);
  const bool copy = picture.width == into.width && picture.height == into.height;
  if (!copy) cairo_scale(cr, double(into.width) / picture.width, double(into.height) / picture.height);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), copy ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

void draw_caption(cairo_t* cr, const StageRect& area, std::string_view text, double scale, bool over_picture) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Segoe UI, Sans");
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_font_description_set_absolute_size(font, scaled(over_picture ? 16 : 22, scale) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  const int box = std::clamp(static_cast<int>(area.width) - scaled(48, scale), scaled(120, scale), scaled(720, scale));
  pango_layout_set_width(layout, box * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  const int left = area.x + (static_cast<int>(area.width) - logical.width) / 2;
  int top = 0;
  if (over_picture) {
    top = area.y + static_cast<int>(area.height) - logical.height - scaled(40, scale);
    const int pad_x = scaled(16, scale), pad_y = scaled(8, scale);
    const int w = logical.width + 2 * pad_x, h = logical.height + 2 * pad_y;
    if (w > 0 && h > 0) {
      // Ends rounded with half the height.
      const double r = h / 2.0, x0 = left - pad_x, y0 = top - pad_y;
      set_colour(cr, kPillColour);
      cairo_new_sub_path(cr);
      cairo_arc(cr, x0 + w - r, y0 + r, r, -G_PI / 2, G_PI / 2);
      cairo_arc(cr, x0 + r, y0 + r, r, G_PI / 2, 3 * G_PI / 2);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  } else {
    top = area.y + (static_cast<int>(area.height) - logical.height) / 2;
  }
  set_colour(cr, kTextColour);
  cairo_move_to(cr, left - logical.x, top - logical.y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

void paint_letterboxed(cairo_t* cr, const StageRect& area, const std::optional<Picture>& picture,
                       std::string_view text, double scale) {
  if (cr == nullptr || area.width == 0 || area.height == 0) return;
  cairo_save(cr);
  const bool shown = picture && usable(*picture);
  if (shown) {
    const Letterbox box = letterbox(area, picture->width, picture->height);
    for (const StageRect& bar : box.bars) fill_rect(cr, bar, kBarColour);
    draw_picture(cr, *picture, box.picture);
  } else {
    fill_rect(cr, area, kBarColour);
  }
  if (!text.empty()) draw_caption(cr, area, text, scale, shown);
  cairo_restore(cr);
}

void paint_letterboxed(WindowId window, const StageRect& area, const std::optional<Picture>& picture,
                       std::string_view text, double scale) {
  if (area.width == 0 || area.height == 0) return;
  x11::HelperDisplay d;
  if (!d) return;
  XWindowAttributes attributes{};
  {
    capture::x11::ErrorTrap trap(d.get());
    const bool read = XGetWindowAttributes(d.get(), window, &attributes) != 0;
    if (trap.sync() != 0 || !read) return;
  }
  cairo_surface_t* surface =
      cairo_xlib_surface_create(d.get(), window, attributes.visual, attributes.width, attributes.height);
  cairo_t* cr = cairo_create(surface);
  paint_letterboxed(cr, area, picture, text, scale);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XSync(d.get(), False);
}

}  // namespace telvo::presentation::stage
