// Test pictures for the attendee's tests: packed NV12 of one colour.
#pragma once

#include "presentation/watch/shared.h"

#include <cstdint>

namespace telvo::presentation::watch::testing {

// A width x height NV12 picture filled with luma `y` and chroma (u, v).
WatchPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time, std::uint8_t y = 235,
                           std::uint8_t u = 128, std::uint8_t v = 128);

}  // namespace telvo::presentation::watch::testing
