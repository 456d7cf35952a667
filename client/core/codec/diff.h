// The tile diff of the screen codec: which 32 x 32 tiles (or tiles of any
// side) changed between two RGBA pictures of the same size, merged into one
// rectangle per run of changed tiles in a tile row.
//
// It belongs to screen capture's vocabulary (capture::diff) but lives beside
// the encoder, its only user, so the codec does not depend on the capture
// backends.
#pragma once

#include <cstdint>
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

// The same as session-message rectangles.
std::vector<telvo::Rect> dirty_rects(std::span<const std::uint8_t> previous, std::uint64_t tile,
                                     std::span<const std::uint8_t> current, std::uint64_t width,
                                     std::uint64_t height);

}  // namespace telvo::capture::diff
