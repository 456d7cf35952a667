// SyntheticCapturer: a moving test pattern that stands in for a screen
// (the Host's synthetic display). A colour gradient (red across, green down,
// blue 120) under a bar of at most 40 columns in (255, 200, 50) that moves 4
// columns a frame and starts again at the left edge.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/screen_capturer.h"

namespace telvo::capture {

class SyntheticCapturer final : public ScreenCapturer {
public:
  SyntheticCapturer(std::uint64_t width, std::uint64_t height);

  // Counts the frame first (the first frame is number 1) and draws it. A
  // width or height of 0 is refused like an absent screen ("Display
  // unavailable"), a size past the capture limit like a too large one.
  std::expected<void, CaptureError> capture_into(CapturedFrame& frame) override;
  DisplayInfo display_info() const override;

  std::uint64_t frame_counter() const { return frame_counter_; }

private:
  std::uint64_t width_;
  std::uint64_t height_;
  std::uint64_t frame_counter_ = 0;
  // One row of the gradient without the bar, RGBA; built on first use.
  std::vector<std::uint8_t> row_;
};

}  // namespace telvo::capture
