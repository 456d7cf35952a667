/*
 * Places the palette's buttons for a scale, finds the one under a point and maps its id to an
 * action. Entry i of a layout belongs to kPaletteButtons[i], so both must keep the same order.
 */
#include "presentation/annotate/palette.h"

#include <cmath>

namespace telvo::presentation::annotate {

namespace {

int scaled(int n, double s) { return static_cast<int>(std::lround(n * s)); }

}  // namespace

PaletteLayout palette_layout(double s) {
  PaletteLayout out{scaled(470, s), scaled(40, s), {}};
  int x = scaled(6, s);
  const int y = scaled(6, s), h = scaled(40, s) - scaled(12, s);
  for (const PaletteButton& b : kPaletteButtons) {
    const int w = scaled(b.width, s);
    // Stored as edges, not sizes: at scale 1 Pen is 6, 6, 76, 34 and Highlighter starts at x = 80.
    out.buttons.push_back({x, y, x + w, y + h});
    x += w + scaled(4, s);
  }
  return out;
}

std::optional<int> palette_button_at(const PaletteLayout& layout, Point at) {
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    const Rect& r = layout.buttons[i];
    if (at.x >= r.x0 && at.x < r.x1 && at.y >= r.y0 && at.y < r.y1) return kPaletteButtons[i].id;
  }
  return std::nullopt;
}

std::optional<PaletteAction> palette_action(int id) {
  switch (id) {
    case 11: return PaletteAction{DrawingTool::Pen, false};
    case 12: return PaletteAction{DrawingTool::Highlighter, false};
    case 13: return PaletteAction{DrawingTool::Laser, false};
    // No tool at all, which differs from Done's explicit None.
    case 14: return PaletteAction{std::nullopt, true};
    case 15: return PaletteAction{DrawingTool::None, false};
    default: return std::nullopt;
  }
}

}  // namespace telvo::presentation::annotate
