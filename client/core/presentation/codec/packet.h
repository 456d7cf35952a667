// What the media codecs hand back: coded units of either kind of encoder,
// the PCM of the AAC decoder, and the pictures of the H.264 decoder.
//
// Media times are signed counts of 100 ns (10,000,000 a second); sound is
// 48 kHz stereo signed 16-bit little-endian PCM, 4 bytes a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telvo::presentation::codec {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::uint32_t kSampleRate = 48'000;
inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::size_t kBytesPerFrame = 4;

// One output unit of a codec: an H.264 access unit (Annex B), a raw AAC
// frame, or a block of decoded PCM.
struct CodecPacket {
  std::vector<std::uint8_t> data;
  // The unit's media time; 0 when the codec gave none.
  std::int64_t time = 0;
  // A picture that a decoder can start from (H.264 key frame); always true
  // for sound.
  bool key = false;
  // How long the unit lasts in media time; 0 when the codec gave none (an
  // AAC frame lasts its 1024 frames of sound).
  std::int64_t duration = 0;
};

// One decoded picture in NV12: `height` rows of luma, then height / 2 rows
// of interleaved Cb/Cr pairs, both planes with the row stride `width`.
// `width` is 2 * data.size() / (3 * height); the picture can be larger than
// the stream's visible picture, so callers crop to the size they expect.
struct DecodedPicture {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t time = 0;
};

// The width of an NV12 buffer of `length` bytes and `height` luma rows:
// 2 * length / (3 * height), integer division; 0 for a height of 0.
constexpr std::uint32_t picture_width(std::size_t length, std::uint32_t height) {
  if (height == 0) return 0;
  return static_cast<std::uint32_t>(2 * length / (3 * static_cast<std::size_t>(height)));
}

// The duration of `bytes` of PCM: whole frames only, multiplied before
// dividing, so 3 bytes last 0 and 3840 bytes (960 frames) 200,000.
constexpr std::int64_t pcm_duration(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes / kBytesPerFrame) * kTicksPerSecond / kSampleRate;
}

// One picture's duration at `fps` pictures a second: 10,000,000 / fps, an
// fps of 0 counting as 1 (333,333 at 30, 666,666 at 15).
constexpr std::int64_t frame_duration(std::uint32_t fps) {
  return kTicksPerSecond / static_cast<std::int64_t>(fps == 0 ? 1 : fps);
}

}  // namespace telvo::presentation::codec
