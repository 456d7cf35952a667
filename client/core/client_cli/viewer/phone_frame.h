// The phone frame: for a phone Host the viewer draws a stylised phone (body,
// inner border, speaker slot, home bar) around the remote picture, and maps
// pointer positions onto the phone's screen area.
#pragma once

#include "client_cli/viewer/geometry.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace telvo::phone_viewer {

inline constexpr std::uint32_t kBackground = 0x152337;
inline constexpr std::uint32_t kBody = 0x738298;
inline constexpr std::uint32_t kInnerBorder = 0x090E15;
inline constexpr std::uint32_t kSpeaker = 0x364356;
inline constexpr std::uint32_t kHomeBar = 0x626F80;
inline constexpr std::uint64_t kMaxViewportPixels = 0x2000000;

// The geometry of one client size and picture size; `has_screen` is false
// when the window is too small or the screen would be empty.
struct Layout {
  bool has_screen = false;
  std::int64_t bezel = 0;
  std::int64_t screen_x = 0;  // u
  std::int64_t screen_y = 0;  // t (3 below the centre line B)
  std::int64_t centre_top = 0;  // B
  std::int64_t screen_w = 0;
  std::int64_t screen_h = 0;
  std::int64_t radius = 0;
};

Layout layout(std::uint32_t client_w, std::uint32_t client_h, std::uint32_t w, std::uint32_t h);

// Draws the phone with the remote picture into `target` (client_w x
// client_h). Errors: "Invalid phone frame", "Invalid phone viewport".
std::expected<void, std::string> render(const viewer_window::Pixels& picture, std::uint32_t w, std::uint32_t h,
                                        std::uint32_t client_w, std::uint32_t client_h,
                                        viewer_window::Pixels& target);

// The normalised point of the phone's screen under (x, y), if any.
std::optional<std::pair<float, float>> map_point(float x, float y, std::uint32_t client_w, std::uint32_t client_h,
                                                 std::uint32_t w, std::uint32_t h);

}  // namespace telvo::phone_viewer
