// Where the presentation windows and their page views go: pure functions of
// the presented screen, the work area, the windows' scale factors and the
// page's reported widths. All results are physical pixels.
#pragma once

#include "presentation/stage/stage.h"

#include <cstdint>

namespace telvo::presentation_ui {

using presentation::stage::StageRect;

// n x scale truncated toward zero, saturated to the 32-bit range.
std::int32_t truncate_scaled(double n, double scale);

struct PresenterPlacement {
  std::int32_t toolbar_x = 0;  // the toolbar window's position at creation
  std::int32_t toolbar_y = 0;
  std::uint32_t toolbar_view_width = 0;  // its page view's bounds at creation
  std::uint32_t toolbar_view_height = 0;
  StageRect panel;  // the panel window's outer position and inner size
  friend bool operator==(const PresenterPlacement&, const PresenterPlacement&) = default;
};

// The toolbar at the top of `screen`, 160 pixels left of its centre; the
// panel against the right edge of `work_area` (the work area of the monitor
// nearest the screen's centre), one margin below the expanded toolbar's band
// and at least 240 pixels high.
PresenterPlacement presenter_placement(const StageRect& screen, const StageRect& work_area, double toolbar_scale,
                                       double panel_scale);

// The presenter toolbar's frame for a width setting in page pixels: the
// window's inner size (never wider than the monitor), centred at the top of
// the monitor; `width` and `height` before the monitor's limit are what the
// loop compares with the applied size.
struct ToolbarFrame {
  std::uint32_t width = 0;   // ceiling(setting x scale)
  std::uint32_t height = 0;  // 64 or 34 x scale, rounded
  StageRect window;          // position and inner size
  friend bool operator==(const ToolbarFrame&, const ToolbarFrame&) = default;
};
ToolbarFrame toolbar_frame(double width_setting, bool expanded, double scale, const StageRect& monitor);

// The attendee window's inner size at creation in logical pixels: 1280 x 760,
// each side no larger than the work area it opens in (physical pixels, at
// the window's scale factor). Where no window manager maximises the window
// it keeps this size, and a window larger than the screen would show the
// letterboxed picture's right and bottom parts off the screen. An empty work
// area (none known) leaves 1280 x 760.
struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize attendee_window_size(const StageRect& work_area, double scale);

// The attendee window's page views inside a client area of W x H.
struct AttendeeLayout {
  std::uint32_t strip = 0;  // the toolbar's height: 60 x scale, rounded
  std::uint32_t panel_width = 0;
  std::uint32_t toolbar_width = 0;
  StageRect toolbar;  // bounds in the client area
  StageRect panel;
  friend bool operator==(const AttendeeLayout&, const AttendeeLayout&) = default;
};
AttendeeLayout attendee_layout(std::uint32_t client_width, std::uint32_t client_height, double scale,
                               double width_setting);

}  // namespace telvo::presentation_ui
