// The viewer's picture arithmetic: the window's first size, the conversion
// of decoded frames into window pixels, the fit rectangle and nearest-
// neighbour scaling. Pure functions; the window itself is viewer_window.h.
#pragma once

#include "codec/captured_frame.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace telvo::viewer_window {

// Window pixels: 0x00RRGGBB, rows top-down, no padding.
using Pixels = std::vector<std::uint32_t>;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr std::uint32_t kMaxRemoteSide = 16384;

// The client size at creation for a remote picture w x h: the picture scaled
// down (never up) into the work area less 64 x 120 pixels for the frame and
// menu; 1216 x 680 when the work area is unknown.
Size initial_size(std::uint32_t w, std::uint32_t h, std::optional<Size> work_area);

// Where the picture sits in a W x H client area with its aspect kept; a
// picture within one pixel of the client size fills it.
Rect fit_rect(std::uint32_t client_w, std::uint32_t client_h, std::uint32_t w, std::uint32_t h);

// Source column of each target column.
std::vector<std::uint32_t> column_table(std::uint32_t source_width, std::uint32_t width);

// Nearest-neighbour copy of a sw x sh picture into a w x h buffer (resized,
// black where the source is unusable).
void scale_nearest(const Pixels& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t w, std::uint32_t h,
                   Pixels& target);

}  // namespace telvo::viewer_window

namespace telvo::lib {

// Converts a decoded RGBA frame into window pixels in `picture`; returns its
// size, or "Invalid remote screen dimensions" / "Invalid remote screen frame
// length".
std::expected<viewer_window::Size, std::string> frame_to_window_buffer(const capture::CapturedFrame& frame,
                                                                       viewer_window::Pixels& picture);

// Converts only `rect` of a frame whose size matches `picture` (a delta to a
// picture converted before); a rectangle outside the frame is clipped.
void update_window_buffer(const capture::CapturedFrame& frame, viewer_window::Pixels& picture,
                          viewer_window::Rect rect);

// Converts a whole frame of the picture's size into `picture` and returns
// where it differs from what was there: one rectangle per run of changed
// rows, as wide as the changes in those rows. Nothing (and nothing returned)
// when the sizes differ.
std::vector<viewer_window::Rect> update_changed_window_buffer(const capture::CapturedFrame& frame,
                                                              viewer_window::Pixels& picture);

}  // namespace telvo::lib
