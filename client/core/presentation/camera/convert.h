// Conversion of what a camera delivers to BGRA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace telvo::presentation::camera {

// Packed 4:2:2 (Y0 U Y1 V), BT.601 studio range, to BGRA with alpha 255.
// `in` holds `height` rows `stride` bytes apart; `out` is width x height x 4.
void yuyv_to_bgra(std::span<const std::uint8_t> in, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out);

}  // namespace telvo::presentation::camera
