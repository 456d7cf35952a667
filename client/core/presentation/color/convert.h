// Integer pixel conversion between screen pictures (BGRA, 8 bits a channel)
// and the NV12 pictures of the H.264 codecs, BT.601 limited range (luma
// 16..235, chroma 16..240).
//
// The output vectors belong to the caller and are reused from picture to
// picture: each routine sets the vector to exactly the output size and
// writes all of it, so nothing is allocated once the vector has grown.
// Source buffers shorter than their stated size are refused with an error
// and leave the output alone.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telvo::presentation::color {

// The output size of scale_bgra for a source side: half of it with the
// lowest bit cleared (1922 -> 960, 6 -> 2, 3 -> 0).
constexpr std::uint32_t half_even(std::uint32_t side) { return (side >> 1) & ~1u; }

// Halves a BGRA picture with a 2 x 2 box filter (rounded mean of every
// byte, alpha too) into packed BGRA of half_even(width) x half_even(height)
// and returns the output width. A source narrower or lower than 4 pixels
// gives an empty picture.
common::Result<std::uint32_t> scale_bgra(std::span<const std::uint8_t> source, std::size_t stride,
                                         std::uint32_t width, std::uint32_t height,
                                         std::vector<std::uint8_t>& out);

// Converts the width x height BGRA picture to packed NV12 (stride = width):
// width * height luma bytes, then (width * height) / 2 bytes of Cb/Cr pairs,
// one pair per 2 x 2 block (its truncated mean). Width and height are even.
common::Result<void> bgra_to_nv12(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, std::vector<std::uint8_t>& out);

// Whether `source` holds the top-left width x height part of an NV12
// picture with row stride `stride` and `luma_rows` luma rows before the
// chroma plane: its luma rows and the chroma rows and pairs they use.
bool holds_nv12(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t luma_rows,
                std::uint32_t width, std::uint32_t height);

// Converts the top-left width x height part of an NV12 picture (row stride
// `stride`, `luma_rows` luma rows before the chroma plane) to packed 32-bit
// pixels B | G << 8 | R << 16 (the fourth byte 0). Eight pixels at a time
// where the vector unit allows, with the same bytes as one at a time.
common::Result<void> nv12_to_bgra(std::span<const std::uint8_t> source, std::size_t stride, std::uint32_t luma_rows,
                                  std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t>& out);

// Row y (below height) of what nv12_to_bgra gives, into `out` (width
// words), for a consumer that takes a picture a few rows at a time.
common::Result<void> nv12_row_to_bgra(std::span<const std::uint8_t> source, std::size_t stride,
                                      std::uint32_t luma_rows, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t y, std::uint32_t* out);

}  // namespace telvo::presentation::color
