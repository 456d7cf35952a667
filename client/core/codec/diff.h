// The tile diff of the screen codec: which 32 x 32 tiles (or tiles of any
// side) changed between two RGBA pictures of the same size, merged into one
// rectangle per run of changed tiles in a tile row.
//
// It belongs to screen capture's vocabulary (capture::diff) but lives beside
// the encoder, its only user, so the codec does not depend on the capture
// backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "proto/session.pb.h"

namespace telvo::capture::diff {

// A changed region in pixels; the plain form of the session message `Rect`.
struct TileRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TileRect&, const TileRect&) = default;
};

// The changed runs between `previous` and `current`, both 4 x width x height
// bytes of RGBA, in order: tile rows top-down, runs left to right. Each
// rectangle covers whole tiles clipped at the right and bottom edges; none
// overlap and none span two tile rows. When the buffers differ in length or
// `previous` is empty the answer is one rectangle over the whole picture; when
// nothing changed it is empty. `tile` must be at least 1 (0 is taken as 1).
// `out` is cleared and refilled, so a caller that keeps it reuses its memory.
void dirty_tiles(std::span<const std::uint8_t> previous, std::uint64_t tile,
                 std::span<const std::uint8_t> current, std::uint64_t width,
                 std::uint64_t height, std::vector<TileRect>& out);

// Growable byte storage for the changed pixels of a delta. Room added is left
// uninitialised (it is always written before it is read), and kept between
// frames, so a steady stream of deltas allocates nothing.
class PatchBuffer {
public:
  // Room for `needed` bytes; the first `used` bytes are kept when it grows.
  std::uint8_t* room(std::size_t used, std::size_t needed);
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t capacity() const { return capacity_; }
  // Gives the memory back.
  void release();

private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// dirty_tiles for an encoder that keeps `previous`, in one pass: each changed
// rectangle's pixels are copied from `current` into `previous` (which then
// equals `current`) and appended to `patch`, rectangle after rectangle, each
// top row first, while its tile row is still in the cache. Returns the number
// of patch bytes. `out` is exactly what dirty_tiles gives for the same
// pictures. When `previous` and `current` are not both 4 x width x height
// bytes (width and height at least 1) the answer is the whole picture, `patch` holds all of `current` and
// `previous` is left as it was.
std::size_t diff_into_patch(std::span<std::uint8_t> previous, std::uint64_t tile,
                            std::span<const std::uint8_t> current, std::uint64_t width,
                            std::uint64_t height, std::vector<TileRect>& out, PatchBuffer& patch);

// diff_into_patch leaving `previous` as it is: for an encoder that takes
// `current` as its next previous frame instead of copying the changes into
// the one it has.
std::size_t diff_patch(std::span<const std::uint8_t> previous, std::uint64_t tile,
                       std::span<const std::uint8_t> current, std::uint64_t width, std::uint64_t height,
                       std::vector<TileRect>& out, PatchBuffer& patch);

// The tiles that a list of damaged rectangles touches, one flag per tile,
// kept between frames so that a steady stream of frames allocates nothing.
class DamageMask {
public:
  void set(std::span<const TileRect> damage, std::uint64_t tile, std::uint64_t width, std::uint64_t height);
  const char* flags() const { return flags_.data(); }

private:
  std::vector<char> flags_;
  std::uint64_t columns_ = 0;
  std::uint64_t rows_ = 0;
};

// diff_into_patch for a `current` that differs from `previous` at most inside
// `damage` (rectangles in pixels, clipped to the picture): only the tiles
// those rectangles touch are compared, every other one counts as unchanged.
// For such pictures `out`, the patch and `previous` end up exactly as
// diff_into_patch leaves them, at the cost of the damaged tiles only.
std::size_t diff_damaged_into_patch(std::span<std::uint8_t> previous, std::uint64_t tile,
                                    std::span<const std::uint8_t> current, std::uint64_t width,
                                    std::uint64_t height, std::span<const TileRect> damage, DamageMask& mask,
                                    std::vector<TileRect>& out, PatchBuffer& patch);

// The same as session-message rectangles.
std::vector<telvo::Rect> dirty_rects(std::span<const std::uint8_t> previous, std::uint64_t tile,
                                     std::span<const std::uint8_t> current, std::uint64_t width,
                                     std::uint64_t height);

}  // namespace telvo::capture::diff
