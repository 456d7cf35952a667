// Keys on X servers with the evdev keymap: PC scan codes to Linux input
// codes (the X keycode is the code + 8), and Windows virtual keys to X
// keysyms.
#pragma once

#include "input/hid_table.h"

#include <cstdint>
#include <optional>

namespace telvo::input {

inline constexpr unsigned kEvdevToXKeycode = 8;

// The Linux input code of a scan code entry; none for an unmapped one.
std::optional<unsigned> scan_code_to_evdev(ScanCode scan);

// The keysym of a Windows virtual key (letters lower case); 0 for one that
// X has no key for.
unsigned long virtual_key_to_keysym(std::uint16_t virtual_key);

}  // namespace telvo::input
