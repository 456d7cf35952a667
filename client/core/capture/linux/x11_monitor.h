// The part of an X screen that is captured and that pointer positions
// refer to: the primary monitor. With one monitor (or without XRandR 1.5)
// that is the whole root window.
#pragma once

#include <cstdint>

struct _XDisplay;

namespace telvo::capture::x11 {

struct ScreenRect {
  int x = 0;
  int y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// XRandR's primary monitor, else the first active one, clipped to the root
// window of `root_width` x `root_height`; the whole root window when the
// server lists fewer than two monitors or none that lies on the screen.
ScreenRect primary_monitor(_XDisplay* display, unsigned long root, std::uint64_t root_width,
                           std::uint64_t root_height);

}  // namespace telvo::capture::x11
