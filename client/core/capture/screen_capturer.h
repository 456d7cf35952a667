// ScreenCapturer: the interface of a picture source, and DisplayInfo, what a
// source says about itself. Sources: SyntheticCapturer (synthetic.h), the
// moving test pattern; the platform's screen (X11Capturer on Linux), made by
// open_screen_capturer().
//
// A source is used by one thread at a time. It has no threads of its own and
// needs no work when dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "capture/capture_error.h"
#include "codec/captured_frame.h"
#include "codec/diff.h"

namespace telvo::capture {

struct DisplayInfo {
  std::string name;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double scale = 1.0;
  bool synthetic = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

class ScreenCapturer {
public:
  virtual ~ScreenCapturer() = default;

  // Takes one picture into `frame`, reusing its pixel memory when it is
  // large enough, so a caller that keeps one frame allocates nothing per
  // capture in steady state. A failure found before any pixels are read
  // leaves `frame` as it was; one while they are read may leave it partly
  // rewritten, though its size fields always agree with its pixels.
  virtual std::expected<void, CaptureError> capture_into(CapturedFrame& frame) = 0;

  virtual DisplayInfo display_info() const = 0;

  // After a capture_into that read only part of the screen: the rectangles
  // (in frame pixels) it read anew; every pixel outside them is as the
  // capture before left it in the same frame. Null after a capture of the
  // whole screen, when anything may have changed. Sources that always read
  // everything answer null.
  virtual const std::vector<diff::TileRect>* damage() const { return nullptr; }
  // The next capture_into reads the whole screen.
  virtual void request_full_capture() {}

  // The same as capture_into with a fresh frame.
  std::expected<CapturedFrame, CaptureError> capture_frame();
};

// The platform's primary screen in the normal mode: on Linux the root window
// of the X display named by DISPLAY. A display that cannot be opened (or
// goes away later) makes captures fail with "Display unavailable" until it
// can be opened again; the source itself is always made.
std::expected<std::unique_ptr<ScreenCapturer>, CaptureError> open_screen_capturer();

}  // namespace telvo::capture
