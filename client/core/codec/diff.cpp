#include "codec/diff.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace telvo::capture::diff {

namespace {

std::uint32_t narrow(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

void dirty_tiles(std::span<const std::uint8_t> previous, std::uint64_t tile,
                 std::span<const std::uint8_t> current, std::uint64_t width,
                 std::uint64_t height, std::vector<TileRect>& out) {
  out.clear();
  if (tile == 0) tile = 1;
  if (previous.size() != current.size() || previous.empty()) {
    out.push_back({0, 0, narrow(width), narrow(height)});
    return;
  }
  if (width == 0 || height == 0) return;
  // A picture whose buffers are not 4 x width x height would be read out of
  // bounds below; treat it like a size change.
  if (width > current.size() / 4 / height || current.size() != 4 * width * height) {
    out.push_back({0, 0, narrow(width), narrow(height)});
    return;
  }

  const std::uint64_t columns = (width + tile - 1) / tile;
  const std::uint64_t row_bytes = 4 * width;
  // changed[c]: tile c of the current tile row differs. One flag per tile
  // column (60 at 1920 pixels): on the stack for any usual picture, so a
  // steady stream of frames allocates nothing here.
  std::array<char, 1024> small{};
  std::vector<char> large;
  std::span<char> changed(small.data(), std::min<std::uint64_t>(columns, small.size()));
  if (columns > small.size()) {
    large.resize(columns);
    changed = large;
  }
  for (std::uint64_t top = 0; top < height; top += tile) {
    const std::uint64_t bottom = std::min(height, top + tile);
    std::fill(changed.begin(), changed.end(), 0);
    std::uint64_t open = columns;  // tiles not yet known to have changed
    for (std::uint64_t y = top; y < bottom && open > 0; ++y) {
      const std::uint8_t* a = previous.data() + y * row_bytes;
      const std::uint8_t* b = current.data() + y * row_bytes;
      // Most rows are identical: one comparison of the whole row settles
      // every tile of it. The result is the same as comparing tile by tile.
      if (std::memcmp(a, b, row_bytes) == 0) continue;
      for (std::uint64_t c = 0; c < columns; ++c) {
        if (changed[c]) continue;
        const std::uint64_t x0 = c * tile;
        const std::uint64_t x1 = std::min(width, x0 + tile);
        if (std::memcmp(a + 4 * x0, b + 4 * x0, 4 * (x1 - x0)) != 0) {
          changed[c] = 1;
          --open;
        }
      }
    }
    for (std::uint64_t c = 0; c < columns;) {
      if (!changed[c]) {
        ++c;
        continue;
      }
      std::uint64_t end = c;
      while (end + 1 < columns && changed[end + 1]) ++end;
      const std::uint64_t x0 = c * tile;
      const std::uint64_t x1 = std::min(width, (end + 1) * tile);
      out.push_back({narrow(x0), narrow(top), narrow(x1 - x0), narrow(bottom - top)});
      c = end + 1;
    }
  }
}

std::vector<telvo::Rect> dirty_rects(std::span<const std::uint8_t> previous, std::uint64_t tile,
                                     std::span<const std::uint8_t> current, std::uint64_t width,
                                     std::uint64_t height) {
  std::vector<TileRect> tiles;
  dirty_tiles(previous, tile, current, width, height, tiles);
  std::vector<telvo::Rect> rects;
  rects.reserve(tiles.size());
  for (const TileRect& t : tiles) {
    telvo::Rect& r = rects.emplace_back();
    r.set_x(t.x);
    r.set_y(t.y);
    r.set_width(t.width);
    r.set_height(t.height);
  }
  return rects;
}

}  // namespace telvo::capture::diff
