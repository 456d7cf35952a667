// Test pictures for the attendee's tests: 32-bit pixels of one colour.
#pragma once

#include "presentation/watch/shared.h"

#include <cstdint>

namespace telvo::presentation::watch::testing {

// A width x height picture of pixels 0x00RRGGBB `pixel` (white unless told).
WatchPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time,
                           std::uint32_t pixel = 0x00FFFFFFu);

}  // namespace telvo::presentation::watch::testing
