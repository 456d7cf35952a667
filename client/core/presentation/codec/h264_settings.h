// Settings of the H.264 encoders shared by the screen encoder, the MP4
// writer and the media benchmark.
#pragma once

#include <cstdint>

namespace telvo::presentation::codec {

// libx264's speed preset. "superfast" keeps 1080p30 well within one core
// while spending fewer bits than "ultrafast" for the same picture quality
// (the media benchmark measures the three fastest presets).
inline constexpr const char* kH264Preset = "superfast";

// The largest picture side and frame rate an encoder is made for.
inline constexpr std::uint32_t kMaxVideoSide = 8192;
inline constexpr std::uint32_t kMaxFrameRate = 240;

}  // namespace telvo::presentation::codec
