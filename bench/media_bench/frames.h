// The benchmark's desktop pictures: 1920 x 1080 BGRA with a window whose
// text scrolls, a text banner that moves across the screen and a clock.
#pragma once

#include <cstdint>
#include <vector>

namespace media_bench {

inline constexpr std::uint32_t kWidth = 1920;
inline constexpr std::uint32_t kHeight = 1080;

// Picture `index` (packed BGRA, stride 4 * kWidth).
std::vector<std::uint8_t> desktop_frame(std::uint32_t index);

}  // namespace media_bench
