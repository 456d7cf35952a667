// Pointer input: the position mapped onto the remote picture as a normalised
// point, the three buttons with their armed rule, and the wheel in whole
// units with the remainder carried to the next step.
#pragma once

#include "proto/session.pb.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace telvo::mouse {

using Point = std::pair<float, float>;

struct MouseState {
  bool has_position = false;
  float x = 0;
  float y = 0;
  float remainder_x = 0;
  float remainder_y = 0;
  std::array<bool, 3> down{};
  std::array<bool, 3> armed{};
  bool precise = false;
};

// Button bits of one step: bit 0 left, bit 8 right, bit 16 middle.
inline constexpr std::uint32_t kLeftBit = 1u << 0;
inline constexpr std::uint32_t kRightBit = 1u << 8;
inline constexpr std::uint32_t kMiddleBit = 1u << 16;

inline constexpr float kMaxWheelNotches = 1000.0f;
inline constexpr float kPreciseUnitsPerNotch = 120.0f;

MouseState new_state(bool precise);

std::optional<Point> map_fit(float x, float y, std::uint32_t client_w, std::uint32_t client_h, std::uint32_t w,
                             std::uint32_t h);
std::optional<Point> map_stretch(float x, float y, std::uint32_t client_w, std::uint32_t client_h);

// Wheel movement in notches (horizontal, vertical); positive is right and
// away from the user.
using Wheel = std::pair<float, float>;

// The events of one step in the order move, buttons (left, right, middle),
// scroll. Without a point every pressed button is released and the wheel
// dropped.
std::vector<InputEvent> pointer_events(MouseState& state, std::optional<Point> point, std::uint32_t buttons,
                                       std::optional<Wheel> wheel);

}  // namespace telvo::mouse
