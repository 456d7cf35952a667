// The pixels of a window read into one reusable image: through one MIT-SHM
// segment kept from grab to grab when the server offers shared memory for
// this connection, else through XGetSubImage into a plain image that is
// likewise kept. Both are recreated only when the size changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "capture/capture_error.h"

struct _XDisplay;

namespace telvo::capture::x11 {

// A grabbed picture as the server delivered it: 32 or 16 bits a pixel in
// the server's byte order, `bytes_per_line` apart, with the channel masks of
// the visual.
struct GrabbedImage {
  const std::uint8_t* data = nullptr;
  std::size_t bytes_per_line = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool msb_first = false;
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
  unsigned bits_per_pixel = 32;
};

class WindowImage {
public:
  // `use_shm` false never tries shared memory (the plain path on its own).
  WindowImage(_XDisplay* display, unsigned long window, bool use_shm);
  ~WindowImage();
  WindowImage(const WindowImage&) = delete;
  WindowImage& operator=(const WindowImage&) = delete;

  // Reads width x height pixels from (x, y) (0, 0 unless given). The result
  // stays valid until the next grab. Fails with X11Native naming the request.
  std::expected<GrabbedImage, CaptureError> grab(std::uint64_t width, std::uint64_t height) {
    return grab(0, 0, width, height);
  }
  std::expected<GrabbedImage, CaptureError> grab(int x, int y, std::uint64_t width, std::uint64_t height);

  // The same area read `strip` rows at a time through an image of only that
  // many rows; `sink` gets each strip with the row of the area it starts at,
  // top to bottom, every row once. The last strip is read aligned to the
  // bottom edge (overlapping the one before when `height` is not a multiple
  // of `strip`), so every read has the same size and the image is made only
  // when the size changes. All strips are read under one error trap.
  using StripSink = std::function<void(const GrabbedImage& rows, std::uint64_t top)>;
  std::expected<void, CaptureError> grab_strips(int x, int y, std::uint64_t width, std::uint64_t height,
                                                std::uint64_t strip, const StripSink& sink);

  // Whether the last grab went through shared memory.
  bool using_shm() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace telvo::capture::x11
