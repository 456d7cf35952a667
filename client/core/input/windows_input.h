// The Windows input records that one InputEvent becomes: a pure builder,
// so that coordinates, button flags, wheel scaling and key translation are
// the same on every platform and testable anywhere. A Windows backend
// passes each record to SendInput in order; other backends read them.
#pragma once

#include "input/input_error.h"

#include <cstdint>
#include <expected>
#include <vector>

namespace telvo {
class InputEvent;
}

namespace telvo::input {

// MOUSEINPUT dwFlags.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
// KEYBDINPUT dwFlags.
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;
// One wheel notch.
inline constexpr std::int32_t kWheelDelta = 120;

struct WindowsInputRecord {
  enum class Type { Mouse, Keyboard } type = Type::Mouse;
  // Mouse: absolute position 0..65535, wheel amount (signed), flags.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  // Keyboard: virtual key, scan code.
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const WindowsInputRecord&, const WindowsInputRecord&) = default;
};

// ⌊clamp(v, 0, 1) × 65535⌋; NaN gives 0.
std::int32_t absolute_coordinate(float v);

// The records of one event, in sending order: none for an event without a
// member or a scroll of 0/0, two for a scroll with both deltas. Keys that
// cannot be injected give InvalidEvent ("Unsupported HID key: N", "Invalid
// native key").
std::expected<std::vector<WindowsInputRecord>, InputError> windows_input_records(const InputEvent& event);

}  // namespace telvo::input
