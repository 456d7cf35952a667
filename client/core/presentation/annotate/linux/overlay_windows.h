// The overlay's X windows: the drawing window over the stage (32-bit ARGB
// while a compositing manager runs; otherwise an opaque window shaped to the
// ink, since the X server copies ARGB windows unblended), an input-only
// window that takes the pointer while a tool is selected, and the palette.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "presentation/annotate/canvas.h"
#include "presentation/annotate/palette.h"
#include "presentation/stage/stage.h"

struct _XDisplay;
struct _XGC;

namespace telvo::presentation::annotate::x11 {

using Display = _XDisplay;
using Window = unsigned long;

// Whether a compositing manager owns _NET_WM_CM_S<screen>.
bool compositing(Display* d);

class OverlayWindows {
public:
  // Makes the windows (none mapped); an error when one cannot be made.
  static common::Result<std::unique_ptr<OverlayWindows>> create(Display* d, const stage::StageRect& stage, double scale);
  ~OverlayWindows();
  OverlayWindows(const OverlayWindows&) = delete;
  OverlayWindows& operator=(const OverlayWindows&) = delete;

  Window drawing() const { return drawing_; }
  Window input() const { return input_; }
  Window palette() const { return palette_; }
  const PaletteLayout& layout() const { return layout_; }
  bool argb() const { return argb_; }

  // Copies `area` of the composed layer to the drawing window; without a
  // compositing manager also reshapes the window to the visible pixels.
  void put(const Layer& composed, const Rect& area);
  void show_drawing(bool shown);
  void show_input(bool shown);
  void show_palette(bool shown);
  void paint_palette();
  // Puts the shown windows back under this process's topmost windows (the
  // presenter's controls, the camera preview), which a window manager
  // cannot raise over them.
  void keep_under_topmost();
  bool any_shown() const { return drawing_shown_ || input_shown_ || palette_shown_; }

private:
  OverlayWindows(Display* d, const stage::StageRect& stage) : d_(d), stage_(stage) {}
  void reshape(const Layer& composed);

  Display* d_;
  stage::StageRect stage_;
  bool argb_ = false;
  unsigned long colormap_ = 0;
  void* visual_ = nullptr;  // the drawing window's Visual
  int depth_ = 0;
  Window drawing_ = 0, input_ = 0, palette_ = 0;
  _XGC* gc_ = nullptr;
  PaletteLayout layout_;
  double scale_ = 1.0;
  // Pixels as the drawing window's visual takes them (opaque mode).
  std::vector<std::uint32_t> opaque_;
  bool drawing_shown_ = false, input_shown_ = false, palette_shown_ = false;
};

}  // namespace telvo::presentation::annotate::x11
