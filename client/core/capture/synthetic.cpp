#include "capture/synthetic.h"

#include <algorithm>
#include <cstring>

namespace telvo::capture {

SyntheticCapturer::SyntheticCapturer(std::uint64_t width, std::uint64_t height)
    : width_(width), height_(height) {}

DisplayInfo SyntheticCapturer::display_info() const {
  return DisplayInfo{"Synthetic Display", width_, height_, 1.0, true};
}

std::expected<void, CaptureError> SyntheticCapturer::capture_into(CapturedFrame& frame) {
  const std::uint64_t w = width_, h = height_;
  if (auto ok = check_capture_size(w, h, false); !ok) return ok;
  const std::uint64_t n = ++frame_counter_;
  const std::uint64_t bar_start = (4 * n) % w;
  const std::uint64_t bar_end = bar_start + std::min<std::uint64_t>(w - bar_start, 40);

  if (row_.size() != 4 * w) {
    row_.resize(4 * w);
    for (std::uint64_t x = 0; x < w; ++x) {
      row_[4 * x] = static_cast<std::uint8_t>(255 * x / w);
      row_[4 * x + 2] = 120;
      row_[4 * x + 3] = 255;
    }
  }
  frame.pixels.resize(4 * w * h);
  std::uint8_t* out = frame.pixels.data();
  for (std::uint64_t y = 0; y < h; ++y, out += 4 * w) {
    std::memcpy(out, row_.data(), 4 * w);
    const auto green = static_cast<std::uint8_t>(255 * y / h);
    for (std::uint64_t x = 0; x < bar_start; ++x) out[4 * x + 1] = green;
    for (std::uint64_t x = bar_start; x < bar_end; ++x) {
      out[4 * x] = 255;
      out[4 * x + 1] = 200;
      out[4 * x + 2] = 50;
    }
    for (std::uint64_t x = bar_end; x < w; ++x) out[4 * x + 1] = green;
  }
  frame.width = w;
  frame.height = h;
  frame.stride = 4 * w;
  frame.timestamp = unix_time_ms();
  return {};
}

}  // namespace telvo::capture
