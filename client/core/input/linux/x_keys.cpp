#include "input/linux/x_keys.h"

#include <X11/keysym.h>

namespace telvo::input {

std::optional<unsigned> scan_code_to_evdev(ScanCode scan) {
  if (scan.flag == ScanFlag::Plain) {
    // The Linux codes of the basic PC keyboard are its set 1 make codes.
    if (scan.code >= 0x01 && scan.code <= 0x58) return scan.code;
    switch (scan.code) {
      case 0x64: return 183;  // F13
      case 0x65: return 184;  // F14
      case 0x66: return 185;  // F15
      default: return std::nullopt;
    }
  }
  if (scan.flag != ScanFlag::Extended) return std::nullopt;
  switch (scan.code) {
    case 0x1C: return 96;   // keypad Enter
    case 0x1D: return 97;   // Right Ctrl
    case 0x35: return 98;   // keypad /
    case 0x37: return 99;   // Print Screen (SysRq)
    case 0x38: return 100;  // Right Alt
    case 0x45: return 69;   // Num Lock
    case 0x47: return 102;  // Home
    case 0x48: return 103;  // Up
    case 0x49: return 104;  // Page Up
    case 0x4B: return 105;  // Left
    case 0x4D: return 106;  // Right
    case 0x4F: return 107;  // End
    case 0x50: return 108;  // Down
    case 0x51: return 109;  // Page Down
    case 0x52: return 110;  // Insert
    case 0x53: return 111;  // Delete
    case 0x5B: return 125;  // Left GUI
    case 0x5C: return 126;  // Right GUI
    case 0x5D: return 127;  // Application (Compose)
    default: return std::nullopt;
  }
}

unsigned long virtual_key_to_keysym(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6C: return XK_KP_Separator;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    case 0xE2: return XK_less;
    default: return 0;
  }
}

}  // namespace telvo::input
