// The palette of drawing tools: its buttons, their places at a scale, and
// what a click on each does.
#pragma once

#include <optional>
#include <vector>

#include "presentation/annotate/canvas.h"

namespace telvo::presentation::annotate {

struct PaletteButton {
  const char* label;
  int id;
  int width;  // at 96 DPI
};

inline constexpr PaletteButton kPaletteButtons[] = {
    {"Pen", 11, 70}, {"Highlighter", 12, 100}, {"Laser", 13, 70}, {"Clear", 14, 70}, {"Done", 15, 130}};

struct PaletteLayout {
  int width = 0, height = 0;
  // Left, top, width, height of each button, in the palette.
  std::vector<Rect> buttons;
};

PaletteLayout palette_layout(double scale);

// The button at a point of the palette; none between buttons.
std::optional<int> palette_button_at(const PaletteLayout& layout, Point at);

// What a button does: a tool, or Clear (none).
struct PaletteAction {
  std::optional<DrawingTool> tool;
  bool clear = false;
};
std::optional<PaletteAction> palette_action(int id);

}  // namespace telvo::presentation::annotate
