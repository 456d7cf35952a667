// USB HID keyboard usages and PC scan codes (set 1 make codes, with the E0
// prefix as the "extended" flag), both ways.
#pragma once

#include <cstdint>
#include <optional>

namespace telvo::input {

enum class ScanFlag : std::uint8_t { Plain = 0, Extended = 1, Unmapped = 2 };

struct ScanCode {
  std::uint16_t code = 0;
  ScanFlag flag = ScanFlag::Unmapped;
  friend bool operator==(const ScanCode&, const ScanCode&) = default;
};

// HID usage 72 (Pause) has no entry: it is injected as the virtual key
// VK_PAUSE instead.
inline constexpr std::uint32_t kHidPause = 72;
inline constexpr std::uint16_t kVkPause = 0x13;

// The entry of a keyboard-page usage; usages outside 4..231 are unmapped.
ScanCode hid_usage_to_scan_code(std::uint32_t usage);

// The usage of a key message: virtual key, its scan code and its extended
// flag. VK_PAUSE is 72 whatever the scan code; virtual key 0xFF is none.
std::optional<std::uint32_t> scan_code_to_hid_usage(std::uint32_t virtual_key, std::uint32_t scan_code,
                                                    bool extended);

}  // namespace telvo::input
