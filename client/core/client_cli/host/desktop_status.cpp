#include "client_cli/host/desktop_status.h"

#include <algorithm>

namespace telvo::desktop_status {

const std::array<std::array<std::uint8_t, 7>, 26> GLYPHS = {{
    {14, 17, 17, 31, 17, 17, 17},  // A
    {30, 17, 17, 30, 17, 17, 30},  // B
    {14, 17, 16, 16, 16, 17, 14},  // C
    {30, 17, 17, 17, 17, 17, 30},  // D
    {31, 16, 16, 30, 16, 16, 31},  // E
    {31, 16, 16, 30, 16, 16, 16},  // F
    {14, 17, 16, 23, 17, 17, 15},  // G
    {17, 17, 17, 31, 17, 17, 17},  // H
    {14, 4, 4, 4, 4, 4, 14},       // I
    {7, 2, 2, 2, 18, 18, 12},      // J
    {17, 18, 20, 24, 20, 18, 17},  // K
    {16, 16, 16, 16, 16, 16, 31},  // L
    {17, 27, 21, 21, 17, 17, 17},  // M
    {17, 25, 25, 21, 19, 19, 17},  // N
    {14, 17, 17, 17, 17, 17, 14},  // O
    {30, 17, 17, 30, 16, 16, 16},  // P
    {14, 17, 17, 17, 21, 18, 13},  // Q
    {30, 17, 17, 30, 20, 18, 17},  // R
    {15, 16, 16, 14, 1, 1, 30},    // S
    {31, 4, 4, 4, 4, 4, 4},        // T
    {17, 17, 17, 17, 17, 17, 14},  // U
    {17, 17, 17, 17, 17, 10, 4},   // V
    {17, 17, 17, 21, 21, 21, 10},  // W
    {17, 17, 10, 4, 10, 17, 17},   // X
    {17, 17, 10, 4, 4, 4, 4},      // Y
    {31, 1, 2, 4, 8, 16, 31},      // Z
}};

namespace {

constexpr std::array<std::uint8_t, 4> kBackground{11, 32, 52, 255};
constexpr std::array<std::uint8_t, 4> kText{224, 243, 250, 255};
constexpr std::int64_t kWidth = static_cast<std::int64_t>(STATUS_WIDTH);
constexpr std::int64_t kHeight = static_cast<std::int64_t>(STATUS_HEIGHT);

// Paints the s x s block at (x, y); parts outside the picture are dropped,
// so an over-long line cannot write past the buffer.
void fill_block(capture::CapturedFrame& frame, std::int64_t x, std::int64_t y, std::int64_t s) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min(x + s, kWidth);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min(y + s, kHeight);
  for (std::int64_t row = y0; row < y1; ++row) {
    std::uint8_t* p = frame.pixels.data() + 4 * (row * kWidth + x0);
    for (std::int64_t col = x0; col < x1; ++col, p += 4) std::copy(kText.begin(), kText.end(), p);
  }
}

void draw_line(capture::CapturedFrame& frame, std::string_view text, std::int64_t index) {
  const auto m = static_cast<std::int64_t>(text.size());
  if (m == 0) return;
  const std::int64_t base = index == 0 ? 4 : 3;
  std::int64_t s = 1;
  for (std::int64_t candidate = base; candidate >= 2; --candidate) {
    if (6 * m * candidate < 941) {
      s = candidate;
      break;
    }
  }
  // Floor division, also for lines wider than the picture.
  const std::int64_t span = 960 - 6 * m * s;
  const std::int64_t x0 = span >= 0 ? span / 2 : -((-span + 1) / 2);
  const std::int64_t y0 = 145 + 65 * index;
  for (std::int64_t k = 0; k < m; ++k) {
    const char c = text[static_cast<std::size_t>(k)];
    if (c < 'A' || c > 'Z') continue;  // a blank cell
    const auto& glyph = GLYPHS[static_cast<std::size_t>(c - 'A')];
    for (std::int64_t r = 0; r < 7; ++r) {
      for (std::int64_t col = 0; col < 5; ++col) {
        if (glyph[static_cast<std::size_t>(r)] & (16 >> col)) {
          fill_block(frame, x0 + 6 * s * k + col * s, y0 + r * s, s);
        }
      }
    }
  }
}

}  // namespace

capture::CapturedFrame render_status_frame(const std::array<std::string_view, 4>& lines) {
  capture::CapturedFrame frame;
  frame.timestamp = capture::unix_time_ms();
  frame.width = STATUS_WIDTH;
  frame.height = STATUS_HEIGHT;
  frame.stride = 4 * STATUS_WIDTH;
  frame.pixels.resize(4 * STATUS_WIDTH * STATUS_HEIGHT);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    std::copy(kBackground.begin(), kBackground.end(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (std::int64_t i = 0; i < 4; ++i) draw_line(frame, lines[static_cast<std::size_t>(i)], i);
  return frame;
}

capture::CapturedFrame unavailable_frame(bool desktop_not_usable, bool enrolled) {
  if (!desktop_not_usable) {
    return render_status_frame({"RECOVERING SCREEN CAPTURE", "THE HOST DISPLAY IS UNAVAILABLE",
                                "WAITING FOR THE DISPLAY", "RETRYING AUTOMATICALLY"});
  }
  return render_status_frame({"WINDOWS DESKTOP UNAVAILABLE", "WINDOWS SIGN IN MAY BE REQUIRED",
                              enrolled ? "RECONNECT OR UNLOCK HOST LOCALLY" : "UNLOCK HOST AT THE COMPUTER",
                              "WAITING FOR DESKTOP ACCESS"});
}

capture::CapturedFrame disconnected_frame(bool enrolled) {
  if (enrolled) {
    return render_status_frame({"REMOTE DESKTOP SESSION DISCONNECTED", "THE WINDOWS SESSION HAS NO DISPLAY",
                                "MOVING THE SESSION TO THE CONSOLE", "RETRYING AUTOMATICALLY"});
  }
  return render_status_frame({"REMOTE DESKTOP SESSION DISCONNECTED", "THE WINDOWS SESSION HAS NO DISPLAY",
                              "ENABLE THE OVRA HOST SERVICE ON HOST", "OR RECONNECT USING REMOTE DESKTOP"});
}

capture::CapturedFrame minimized_frame() {
  return render_status_frame({"REMOTE DESKTOP WINDOW MINIMIZED", "WINDOWS STOPPED DRAWING THIS SESSION",
                              "RESTORE THE RDP WINDOW OR USE MENU", "MOVE HOST SESSION TO CONSOLE"});
}

}  // namespace telvo::desktop_status
