#include "capture/screen_capturer.h"

namespace telvo::capture {

std::expected<CapturedFrame, CaptureError> ScreenCapturer::capture_frame() {
  CapturedFrame frame;
  if (auto r = capture_into(frame); !r) return std::unexpected(r.error());
  return frame;
}

}  // namespace telvo::capture
