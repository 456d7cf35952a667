// Input events for the input tests, built field by field.
#pragma once

#include "proto/session.pb.h"

#include <cstdint>

namespace telvo::input::test_events {

// Pointer motion to relative coordinates (0..1).
InputEvent move(float x, float y);
// A button press (state 1) or release at relative coordinates.
InputEvent button(int b, int state, float x = 0.5f, float y = 0.5f);
InputEvent scroll(int dx, int dy, bool precise);
// A key; code type 1 is a HID usage, 0 a virtual key.
InputEvent key(std::uint32_t code, int state, int code_type = 1);

}  // namespace telvo::input::test_events
