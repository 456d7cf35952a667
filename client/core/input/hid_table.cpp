#include "input/hid_table.h"

#include <array>

namespace telvo::input {
namespace {

constexpr ScanCode P(std::uint16_t code) { return {code, ScanFlag::Plain}; }
constexpr ScanCode E(std::uint16_t code) { return {code, ScanFlag::Extended}; }
constexpr ScanCode U{0, ScanFlag::Unmapped};

// Usages 0x04..0x6A, in order. Print Screen (0x46) is the single E0 37 and
// Num Lock (0x53) is E0 45, so that every entry is one code; Pause (0x48)
// goes as a virtual key.
constexpr std::array<ScanCode, 0x6B - 0x04> kMain = {
    // 04-1D: A..Z
    P(0x1E), P(0x30), P(0x2E), P(0x20), P(0x12), P(0x21), P(0x22), P(0x23), P(0x17), P(0x24), P(0x25), P(0x26),
    P(0x32), P(0x31), P(0x18), P(0x19), P(0x10), P(0x13), P(0x1F), P(0x14), P(0x16), P(0x2F), P(0x11), P(0x2D),
    P(0x15), P(0x2C),
    // 1E-27: 1..9, 0
    P(0x02), P(0x03), P(0x04), P(0x05), P(0x06), P(0x07), P(0x08), P(0x09), P(0x0A), P(0x0B),
    // 28-31: Enter, Escape, Backspace, Tab, Space, - = [ ] backslash
    P(0x1C), P(0x01), P(0x0E), P(0x0F), P(0x39), P(0x0C), P(0x0D), P(0x1A), P(0x1B), P(0x2B),
    // 32: non-US # and ~
    U,
    // 33-38: ; ' ` , . /
    P(0x27), P(0x28), P(0x29), P(0x33), P(0x34), P(0x35),
    // 39: Caps Lock; 3A-45: F1..F12
    P(0x3A), P(0x3B), P(0x3C), P(0x3D), P(0x3E), P(0x3F), P(0x40), P(0x41), P(0x42), P(0x43), P(0x44), P(0x57),
    P(0x58),
    // 46: Print Screen, 47: Scroll Lock, 48: Pause
    E(0x37), P(0x46), U,
    // 49-52: Insert, Home, Page Up, Delete, End, Page Down, Right, Left, Down, Up
    E(0x52), E(0x47), E(0x49), E(0x53), E(0x4F), E(0x51), E(0x4D), E(0x4B), E(0x50), E(0x48),
    // 53: Num Lock, 54: keypad /, 55-57: keypad * - +, 58: keypad Enter
    E(0x45), E(0x35), P(0x37), P(0x4A), P(0x4E), E(0x1C),
    // 59-63: keypad 1..9, 0, .
    P(0x4F), P(0x50), P(0x51), P(0x4B), P(0x4C), P(0x4D), P(0x47), P(0x48), P(0x49), P(0x52), P(0x53),
    // 64: non-US backslash, 65: Application, 66: Power, 67: keypad =
    P(0x56), E(0x5D), U, U,
    // 68-6A: F13..F15
    P(0x64), P(0x65), P(0x66),
};

// Usages 0xE0..0xE7: Left Ctrl, Shift, Alt, GUI, Right Ctrl, Shift, Alt, GUI.
constexpr std::array<ScanCode, 8> kModifiers = {P(0x1D), P(0x2A), P(0x38), E(0x5B),
                                                E(0x1D), P(0x36), E(0x38), E(0x5C)};

}  // namespace

ScanCode hid_usage_to_scan_code(std::uint32_t usage) {
  if (usage >= 0x04 && usage < 0x04 + kMain.size()) return kMain[usage - 0x04];
  if (usage >= 0xE0 && usage <= 0xE7) return kModifiers[usage - 0xE0];
  return U;
}

std::optional<std::uint32_t> scan_code_to_hid_usage(std::uint32_t virtual_key, std::uint32_t scan_code,
                                                    bool extended) {
  if (virtual_key == kVkPause) return kHidPause;
  if (virtual_key == 0xFF) return std::nullopt;
  const ScanCode wanted{static_cast<std::uint16_t>(scan_code), extended ? ScanFlag::Extended : ScanFlag::Plain};
  if (scan_code > 0xFFFF) return std::nullopt;
  for (std::uint32_t usage = 4; usage <= 231; ++usage) {
    if (hid_usage_to_scan_code(usage) == wanted) return usage;
  }
  return std::nullopt;
}

}  // namespace telvo::input
