#include "input/windows_input.h"

#include "input/hid_table.h"
#include "proto/session.pb.h"

#include <cmath>
#include <limits>

namespace telvo::input {
namespace {

std::int32_t wheel_amount(std::int32_t delta, bool precise) {
  if (precise) return delta;
  const std::int64_t scaled = static_cast<std::int64_t>(delta) * kWheelDelta;
  if (scaled > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (scaled < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

// Button numbers: 0 left, 1 right, 2..4 middle, anything else left.
std::uint32_t button_flags(std::int32_t button, bool pressed) {
  switch (button) {
    case 1: return pressed ? kMouseRightDown : kMouseRightUp;
    case 2:
    case 3:
    case 4: return pressed ? kMouseMiddleDown : kMouseMiddleUp;
    default: return pressed ? kMouseLeftDown : kMouseLeftUp;
  }
}

WindowsInputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags) {
  WindowsInputRecord r;
  r.type = WindowsInputRecord::Type::Mouse;
  r.dx = dx;
  r.dy = dy;
  r.mouse_data = data;
  r.flags = flags;
  return r;
}

WindowsInputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  WindowsInputRecord r;
  r.type = WindowsInputRecord::Type::Keyboard;
  r.virtual_key = vk;
  r.scan_code = scan;
  r.flags = flags;
  return r;
}

}  // namespace

std::int32_t absolute_coordinate(float v) {
  if (std::isnan(v)) return 0;
  const double clamped = v < 0.0f ? 0.0 : v > 1.0f ? 1.0 : static_cast<double>(v);
  return static_cast<std::int32_t>(std::floor(clamped * 65535.0));
}

std::expected<std::vector<WindowsInputRecord>, InputError> windows_input_records(const InputEvent& event) {
  std::vector<WindowsInputRecord> out;
  switch (event.event_case()) {
    case InputEvent::EVENT_NOT_SET: break;
    case InputEvent::kMouseMoveEvent: {
      const auto& m = event.mouse_move_event();
      out.push_back(mouse(absolute_coordinate(m.x()), absolute_coordinate(m.y()), 0, kMouseMove | kMouseAbsolute));
      break;
    }
    case InputEvent::kMouseButtonEvent: {
      const auto& b = event.mouse_button_event();
      out.push_back(mouse(absolute_coordinate(b.x()), absolute_coordinate(b.y()), 0,
                          kMouseMove | kMouseAbsolute | button_flags(b.button(), b.state() == 1)));
      break;
    }
    case InputEvent::kMouseScrollEvent: {
      const auto& s = event.mouse_scroll_event();
      if (s.delta_y() != 0) out.push_back(mouse(0, 0, wheel_amount(s.delta_y(), s.precise()), kMouseWheel));
      if (s.delta_x() != 0) out.push_back(mouse(0, 0, wheel_amount(s.delta_x(), s.precise()), kMouseHWheel));
      break;
    }
    case InputEvent::kKeyEvent: {
      const auto& k = event.key_event();
      const std::uint32_t up = k.state() == 1 ? 0 : kKeyUp;
      if (k.code_type() == 1) {
        if (k.key_code() == kHidPause) {
          out.push_back(keyboard(kVkPause, 0, up));
          break;
        }
        const ScanCode scan = hid_usage_to_scan_code(k.key_code());
        if (scan.flag == ScanFlag::Unmapped) {
          return std::unexpected(InputError::invalid_event("Unsupported HID key: " + std::to_string(k.key_code())));
        }
        out.push_back(keyboard(0, scan.code, kKeyScanCode | (scan.flag == ScanFlag::Extended ? kKeyExtended : 0) | up));
      } else {
        if (k.key_code() > 0xFFFF) return std::unexpected(InputError::invalid_event("Invalid native key"));
        out.push_back(keyboard(static_cast<std::uint16_t>(k.key_code()), 0, up));
      }
      break;
    }
  }
  return out;
}

}  // namespace telvo::input
