// The geometry and colours of letterboxed painting: a picture fitted into an
// area with its aspect ratio, centred, with bars in the uncovered strips.
#pragma once

#include <cstdint>
#include <vector>

#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Bars, the caption's pill and the text.
inline constexpr Rgb kBarColour{0x1B, 0x1B, 0x1F};
inline constexpr Rgb kPillColour{0x3A, 0x3A, 0x42};
inline constexpr Rgb kTextColour{0xE8, 0xE8, 0xEC};

struct Letterbox {
  StageRect picture;
  // Above, below, left, right of the picture; only strips of positive size.
  std::vector<StageRect> bars;
};

// Fits a picture of `width` x `height` (both at least 1) into `area` (both
// sides at least 1): the side that binds takes the area's size, the other
// follows by integer division (at least 1); then centred.
Letterbox letterbox(const StageRect& area, std::uint32_t width, std::uint32_t height);

// Whether the picture has pixels for all of its width x height.
bool usable(const Picture& picture);

// n x scale to the nearest integer, halves away from zero.
int scaled(int n, double scale);

}  // namespace telvo::presentation::stage
