// Settings of the H.264 encoders shared by the screen encoder, the MP4
// writer and the media benchmark.
#pragma once

#include <cstdint>

namespace telvo::presentation::codec {

// libx264's speed preset. At 1080p on one core "superfast" costs about as
// much as "ultrafast" (some 11 to 16 ms a picture, half a core at 30
// pictures a second) but codes the same desktop in 15 to 20 % fewer bytes
// at a like picture quality, which matters under a capped bit rate;
// "veryfast" costs 60 % more for little gain. The media benchmark measures
// all three.
inline constexpr const char* kH264Preset = "superfast";

// The largest picture side and frame rate an encoder is made for.
inline constexpr std::uint32_t kMaxVideoSide = 8192;
inline constexpr std::uint32_t kMaxFrameRate = 240;

}  // namespace telvo::presentation::codec
