// Resampling of decoded pictures to any size, for showing a picture at the
// size it takes in a window: a side that shrinks is filtered by exact area
// averaging (every source pixel weighted by how much of the output pixel it
// covers), a side that grows bilinearly. Both cost a few taps a pixel at
// every ratio, so no window size is a slow path.
//
//   color::BgraResizer resizer;  // one per thread, reused picture to picture
//   color::nv12_to_bgra(nv12, stride, luma_rows, 1920, 1080, full);
//   resizer.resize(full, 1920, 1080, 1280, 720, shown);
//
// The resizer keeps its weight tables and intermediate rows while the sizes
// stay the same, so a picture allocates nothing once the output has grown.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace telvo::presentation::color {

// The weights of one axis: output i reads `taps` source samples from
// first[i] on, with weights[i * taps + k] in units of 1 / 16384 (each row
// of weights sums to exactly 16384).
struct ResampleAxis {
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weights;
};

// The axis from `in` samples to `out` samples (both at least 1).
ResampleAxis resample_axis(std::uint32_t in, std::uint32_t out);

// Resamples 32-bit pixels (four bytes a pixel, each byte a channel of its
// own) from width x height to out_width x out_height, rows first, then
// columns; the fourth byte is filtered like the others.
class BgraResizer {
public:
  // Both pictures are packed (rows of width and of out_width pixels). A
  // source shorter than width x height is refused and leaves `out` alone;
  // a size of 0 gives an empty picture.
  common::Result<void> resize(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height,
                              std::uint32_t out_width, std::uint32_t out_height, std::vector<std::uint32_t>& out);

  // The same with the source's rows made on demand: `fill` writes source
  // row y (width pixels) into `row`, each row once and top to bottom, so
  // the full-size source never exists (a few rows of it are kept). A
  // failure of `fill` ends the resize with its error.
  using RowFiller = std::function<common::Result<void>(std::uint32_t y, std::uint32_t* row)>;
  common::Result<void> resize_rows(const RowFiller& fill, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t out_width, std::uint32_t out_height, std::vector<std::uint32_t>& out);

private:
  void prepare(std::uint32_t width, std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height,
               std::vector<std::uint32_t>& out);
  // Output row y from the source rows in rows_used_.
  void mix_output_row(std::uint32_t y, std::uint32_t width, std::uint32_t* out);

  ResampleAxis columns_;
  ResampleAxis rows_;
  // One source row after the vertical pass, in 1/128 steps.
  std::vector<std::int16_t> mixed_;
  std::vector<const std::uint8_t*> rows_used_;
  // resize_rows: the source rows made so far, slot i holding row
  // ring_holds_[i].
  std::vector<std::uint32_t> ring_;
  std::vector<std::uint32_t> ring_holds_;
};

}  // namespace telvo::presentation::color
