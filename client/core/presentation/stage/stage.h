// The stage: the rectangle of the X screen that a presenter shares, and the
// helpers around it: the stage grab (the rectangle with the mouse cursor, in
// one reused buffer), the monitor list, window helpers for the presentation's
// own windows, and letterboxed painting of a picture into a window area.
//
// All coordinates are pixels of the X screen (the root window). Window
// helpers take X window ids (a GTK window's id from its GdkWindow) and talk
// to the display named by DISPLAY; X11 itself stays in linux/.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

struct _XDisplay;

namespace telvo::presentation::stage {

struct StageRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const StageRect&, const StageRect&) = default;
};

// The messages of create_grab.
inline constexpr const char* kCaptureAreaEmpty = "Capture area is empty";
inline constexpr const char* kScreenNotAvailable = "Screen is not available";
inline constexpr const char* kNotEnoughMemory = "Not enough memory for the capture area";

// A grab of one stage rectangle, owned by the thread that created it. Width
// and height are the rectangle's, rounded down to even numbers. Pixels are
// BGRA (alpha 255), rows top-down, stride width x 4. Dropping it releases it.
class StageGrab {
public:
  StageGrab();
  ~StageGrab();
  StageGrab(StageGrab&&) noexcept;
  StageGrab& operator=(StageGrab&&) noexcept;

  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The mouse cursor is drawn into each frame; on when created.
  bool draw_cursor = true;

  struct State;
  std::unique_ptr<State> state;
};

// A grab of `rect`, or one of the three messages above.
std::expected<StageGrab, common::Error> create_grab(const StageRect& rect);

// Copies the rectangle with the cursor into the grab's buffer: the pixels,
// valid until the next grab. While the desktop cannot be captured (a locked
// session) the frame is black. Windows registered by exclude_from_capture,
// and every window of a connection registered as excluded, show as the bar
// colour. Fails only when the screen cannot be read.
std::expected<std::span<const std::uint8_t>, common::Error> grab(StageGrab& grab);

// Releases the buffer and the connection; the grab cannot be used again.
void release_grab(StageGrab& grab);

struct MonitorInfo {
  std::string device_name;
  std::size_t index = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The active monitors: the primary first, then by x, then by y (equal ones
// in the server's order), each with its index in that order.
std::vector<MonitorInfo> list_monitors();

// The work area (the desktop's _NET_WORKAREA) within the monitor nearest to
// (x, y); the monitor's whole rectangle when no work area is published.
StageRect monitor_rect_at(std::int32_t x, std::int32_t y);

// X window ids, as Xlib's Window.
using WindowId = unsigned long;

// Keeps the window above others (_NET_WM_STATE_ABOVE) without moving,
// sizing or focusing it, and above the drawing overlay's windows: a window
// manager never stacks a managed window over override-redirect ones, so
// the overlay's windows are put back under it instead, now and each time
// the overlay raises them (stack_overlay_below_topmost). Failures are
// ignored.
void make_topmost(WindowId window);
// Child windows never paint over each other on X11 and the server draws no
// rounded corners: both have nothing to do there.
void clip_children(WindowId window);
void round_corners(WindowId window);

// The drawing overlay's own windows (override-redirect, children of the
// root), kept under the windows made topmost while those are shown.
void register_overlay_window(WindowId window);
// Puts every shown overlay window that lies above the lowest shown topmost
// window directly under it, keeping their order; the overlay calls it
// after it raised its windows and its requests reached the server.
void stack_overlay_below_topmost();
// Forgets a window in every registry here (before it is destroyed).
void forget_window(WindowId window);

// The X connections of this process. A window made through a connection
// has an id in the connection's range, so a window of this process is told
// from another program's without asking the server. Every window of a
// connection registered as excluded is painted out of this process's
// grabs: the presenter's controls with their tooltips, pop-up lists and
// menus, however they stack.
void register_connection(_XDisplay* display, bool excluded_from_capture);
void forget_connection(_XDisplay* display);
// Whether a registered connection of this process made the window.
bool window_of_this_process(WindowId window);
// Whether a connection registered as excluded made it.
bool window_of_excluded_connection(WindowId window);

// Registers the window as excluded from capture: the stage grabs of this
// process paint its rectangle in the bar colour. The X server shows every
// client the same pixels, so other programs' captures still see it.
void exclude_from_capture(WindowId window);
// Forgets an excluded window (before it is destroyed).
void include_in_capture(WindowId window);
// The excluded windows, in registration order.
std::vector<WindowId> excluded_windows();

// The active window (_NET_ACTIVE_WINDOW); 0 when there is none.
WindowId foreground_window();
// Asks the window manager to activate the window; nothing without one.
void bring_to_front(std::optional<WindowId> window);
// The pointer on the screen; (0, 0) when it cannot be read.
std::pair<std::int32_t, std::int32_t> cursor_position();

// A picture to paint: BGRA pixels as 32-bit values (blue in the low byte).
struct Picture {
  const std::uint32_t* pixels = nullptr;
  std::size_t pixel_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Paints `area` (window coordinates) of the window: the picture fitted in
// with its aspect ratio between bars, or bars alone; then `text` as a caption
// over the picture, or centred as a placeholder without one. `scale` is the
// window's scale factor (1.0 at 96 DPI).
void paint_letterboxed(WindowId window, const StageRect& area, const std::optional<Picture>& picture,
                       std::string_view text, double scale);

}  // namespace telvo::presentation::stage
