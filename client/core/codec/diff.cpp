#include "codec/diff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvo::capture::diff {

namespace {

std::uint32_t narrow(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Whether n bytes differ. A differing row is split into many short tile
// segments, where a library call per segment costs more than the comparison
// itself, so this is inline: 16-byte vector compares without early exits
// where SSE2 is available, 8-byte words elsewhere.
inline bool bytes_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i same = _mm_set1_epi8(-1);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    same = _mm_and_si128(same, _mm_cmpeq_epi8(x, y));
  }
  if (_mm_movemask_epi8(same) != 0xffff) return true;
#else
  std::uint64_t diff = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  if (diff != 0) return true;
#endif
  for (; i < n; ++i) {
    if (a[i] != b[i]) return true;
  }
  return false;
}

// The frame-wide checks and per-tile-row walk shared by both diffs.
// `after_row(first)` runs once a tile row's rectangles are in `out`, with the
// index of the first of them, while that tile row is still in the cache.
// With `candidates` (one flag per tile, tile rows top-down) only the flagged
// tiles are compared; every other tile counts as unchanged.
template <typename AfterRow>
void walk_tiles(const std::uint8_t* previous, std::size_t previous_size, std::uint64_t tile,
                std::span<const std::uint8_t> current, std::uint64_t width, std::uint64_t height,
                std::vector<TileRect>& out, const char* candidates, AfterRow&& after_row) {
  out.clear();
  if (tile == 0) tile = 1;
  if (previous_size != current.size() || previous_size == 0) {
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
  // changed[c]: 0 not yet known to differ, 1 differs, 2 not compared.
  for (std::uint64_t top = 0; top < height; top += tile) {
    const std::uint64_t bottom = std::min(height, top + tile);
    std::uint64_t open = columns;  // tiles not yet known to have changed
    if (candidates) {
      const char* row_flags = candidates + (top / tile) * columns;
      open = 0;
      for (std::uint64_t c = 0; c < columns; ++c) {
        changed[c] = row_flags[c] ? 0 : 2;
        open += row_flags[c] ? 1 : 0;
      }
      if (open == 0) continue;
    } else {
      std::fill(changed.begin(), changed.end(), 0);
    }
    const std::uint64_t compared = open;
    for (std::uint64_t y = top; y < bottom && open > 0; ++y) {
      const std::uint8_t* a = previous + y * row_bytes;
      const std::uint8_t* b = current.data() + y * row_bytes;
      // While no tile of this tile row has changed (most rows of a small
      // delta), the whole row is the one run: compare it without walking
      // the tile flags.
      if (open == columns && std::memcmp(a, b, row_bytes) == 0) continue;
      // Compare each run of tiles not yet known to have changed with one
      // comparison (at first the whole row); only a run that differs is
      // looked at tile by tile. The result is the same as comparing every
      // tile row by row, at close to the cost of one pass over the bytes.
      for (std::uint64_t c = 0; c < columns;) {
        if (changed[c]) {
          ++c;
          continue;
        }
        std::uint64_t end = c;
        while (end < columns && !changed[end]) ++end;
        const std::uint64_t x0 = c * tile;
        const std::uint64_t x1 = std::min(width, end * tile);
        if (std::memcmp(a + 4 * x0, b + 4 * x0, 4 * (x1 - x0)) != 0) {
          for (std::uint64_t k = c; k < end; ++k) {
            const std::uint64_t t0 = k * tile;
            const std::uint64_t t1 = std::min(width, t0 + tile);
            if (bytes_differ(a + 4 * t0, b + 4 * t0, 4 * (t1 - t0))) {
              changed[k] = 1;
              --open;
            }
          }
        }
        c = end;
      }
    }
    if (open == compared) continue;  // nothing changed in this tile row
    const std::size_t first = out.size();
    for (std::uint64_t c = 0; c < columns;) {
      if (changed[c] != 1) {
        ++c;
        continue;
      }
      std::uint64_t end = c;
      while (end + 1 < columns && changed[end + 1] == 1) ++end;
      const std::uint64_t x0 = c * tile;
      const std::uint64_t x1 = std::min(width, (end + 1) * tile);
      out.push_back({narrow(x0), narrow(top), narrow(x1 - x0), narrow(bottom - top)});
      c = end + 1;
    }
    after_row(first);
  }
}

}  // namespace

void dirty_tiles(std::span<const std::uint8_t> previous, std::uint64_t tile,
                 std::span<const std::uint8_t> current, std::uint64_t width,
                 std::uint64_t height, std::vector<TileRect>& out) {
  walk_tiles(previous.data(), previous.size(), tile, current, width, height, out, nullptr, [](std::size_t) {});
}

namespace {

// The patch of both diffs; a writable `previous` also gets each changed
// rectangle copied into it.
template <typename Byte>
std::size_t gather_patch(Byte* previous, std::size_t previous_size, std::uint64_t tile,
                         std::span<const std::uint8_t> current, std::uint64_t width, std::uint64_t height,
                         std::vector<TileRect>& out, PatchBuffer& patch, const char* candidates) {
  const bool consistent = width != 0 && height != 0 && previous_size == current.size() &&
                          width <= current.size() / 4 / height && current.size() == 4 * width * height;
  if (!consistent) {
    out.clear();
    out.push_back({0, 0, narrow(width), narrow(height)});
    if (!current.empty()) std::memcpy(patch.room(0, current.size()), current.data(), current.size());
    return current.size();
  }
  std::size_t used = 0;
  const std::size_t row_bytes = 4 * width;
  walk_tiles(previous, previous_size, tile, current, width, height, out, candidates, [&](std::size_t first) {
    for (std::size_t k = first; k < out.size(); ++k) {
      const TileRect& r = out[k];
      const std::size_t bytes = std::size_t{4} * r.width;
      std::uint8_t* to = patch.room(used, used + bytes * r.height) + used;
      for (std::uint32_t i = 0; i < r.height; ++i) {
        const std::size_t at = (r.y + i) * row_bytes + std::size_t{4} * r.x;
        std::memcpy(to, current.data() + at, bytes);
        if constexpr (!std::is_const_v<Byte>) std::memcpy(previous + at, current.data() + at, bytes);
        to += bytes;
      }
      used += bytes * r.height;
    }
  });
  return used;
}

}  // namespace

std::size_t diff_into_patch(std::span<std::uint8_t> previous, std::uint64_t tile,
                            std::span<const std::uint8_t> current, std::uint64_t width,
                            std::uint64_t height, std::vector<TileRect>& out, PatchBuffer& patch) {
  return gather_patch(previous.data(), previous.size(), tile, current, width, height, out, patch, nullptr);
}

std::size_t diff_patch(std::span<const std::uint8_t> previous, std::uint64_t tile,
                       std::span<const std::uint8_t> current, std::uint64_t width, std::uint64_t height,
                       std::vector<TileRect>& out, PatchBuffer& patch) {
  return gather_patch(previous.data(), previous.size(), tile, current, width, height, out, patch, nullptr);
}

void DamageMask::set(std::span<const TileRect> damage, std::uint64_t tile, std::uint64_t width,
                     std::uint64_t height) {
  if (tile == 0) tile = 1;
  columns_ = (width + tile - 1) / tile;
  rows_ = (height + tile - 1) / tile;
  flags_.assign(columns_ * rows_, 0);
  for (const TileRect& r : damage) {
    if (r.width == 0 || r.height == 0 || r.x >= width || r.y >= height) continue;
    const std::uint64_t x1 = std::min<std::uint64_t>(width, std::uint64_t{r.x} + r.width);
    const std::uint64_t y1 = std::min<std::uint64_t>(height, std::uint64_t{r.y} + r.height);
    for (std::uint64_t row = r.y / tile; row <= (y1 - 1) / tile; ++row) {
      std::fill_n(flags_.begin() + static_cast<std::ptrdiff_t>(row * columns_ + r.x / tile),
                  (x1 - 1) / tile - r.x / tile + 1, 1);
    }
  }
}

std::size_t diff_damaged_into_patch(std::span<std::uint8_t> previous, std::uint64_t tile,
                                    std::span<const std::uint8_t> current, std::uint64_t width,
                                    std::uint64_t height, std::span<const TileRect> damage, DamageMask& mask,
                                    std::vector<TileRect>& out, PatchBuffer& patch) {
  if (tile == 0) tile = 1;
  mask.set(damage, tile, width, height);
  return gather_patch(previous.data(), previous.size(), tile, current, width, height, out, patch,
                      mask.flags());
}

std::uint8_t* PatchBuffer::room(std::size_t used, std::size_t needed) {
  if (needed > capacity_) {
    const std::size_t grown = std::max(needed, capacity_ + capacity_ / 2);
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
    if (used > 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    capacity_ = grown;
  }
  return data_.get();
}

void PatchBuffer::release() {
  data_.reset();
  capacity_ = 0;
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
