// The status pictures a Host sends while its desktop cannot be captured: a
// dark 960 x 540 frame with up to four centred lines of large upper-case
// text, drawn from a built-in 5 x 7 letter table (no fonts, no access to the
// unavailable desktop).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "codec/captured_frame.h"

namespace telvo::desktop_status {

inline constexpr std::uint64_t STATUS_WIDTH = 960;
inline constexpr std::uint64_t STATUS_HEIGHT = 540;

// Glyph rows of the letters A to Z, row 0 at the top; bit 4 (16) is the
// leftmost column, bit 0 the rightmost.
extern const std::array<std::array<std::uint8_t, 7>, 26> GLYPHS;

// Draws four lines (line 0 is the heading, 4 pixels a dot; the others 3),
// each centred and shrunk until it fits. Letters A to Z are drawn; every
// other byte is a blank cell of full width; an empty line keeps its band
// empty. The timestamp is the time of drawing.
capture::CapturedFrame render_status_frame(const std::array<std::string_view, 4>& lines);

// The desktop cannot be captured: `desktop_not_usable` tells a locked or
// signed-out desktop from a display that is merely failing; `enrolled` says
// whether the host service can be used.
capture::CapturedFrame unavailable_frame(bool desktop_not_usable, bool enrolled);
// The Remote Desktop session is disconnected.
capture::CapturedFrame disconnected_frame(bool enrolled);
// The Remote Desktop window is minimized, so nothing is drawn.
capture::CapturedFrame minimized_frame();

}  // namespace telvo::desktop_status
