// Conversion of the pixels an X server delivers (32 or 16 bits a pixel, in
// its byte order, with its visual's channel masks) to RGBA with alpha 255.
#pragma once

#include <cstdint>

#include "capture/linux/x11_image.h"

namespace telvo::capture::x11 {

// Writes in.width x in.height RGBA pixels, rows directly after each other,
// to `out` (4 x width x height bytes).
void convert_to_rgba(const GrabbedImage& in, std::uint8_t* out);

}  // namespace telvo::capture::x11
