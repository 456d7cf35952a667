// The H.264 encoder and decoder of the presented screen.
//
// The encoder takes packed NV12 pictures at its own size and yields Annex B
// access units, every key frame carrying its SPS and PPS, so a decoder may
// join at any key frame. It runs in low-latency mode with a constant bit
// rate, no B-frames and a key frame at least every 2 * fps pictures.
//
//   auto encoder = codec::create_h264_encoder(1920, 1080, 30, 4'000'000);
//   auto packets = codec::encode_h264(*encoder, nv12, time, force_key);
//   auto decoder = codec::create_h264_decoder();
//   for (auto& packet : *packets)
//     auto pictures = codec::decode_h264(*decoder, packet.data, packet.time);
//
// Each codec object belongs to the thread that created it. A failed encode
// or decode leaves the codec usable (a decoder resumes at the next key
// frame).
#pragma once

#include "presentation/codec/packet.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace telvo::presentation::codec {

// The largest access unit a decoder takes (a 4K key frame is a few MB).
inline constexpr std::size_t kMaxAccessUnit = 32 * 1024 * 1024;
// The longest picture side that is decoded. The presenter halves a screen
// wider than 2560 once, so even an 8K screen arrives as 3840 x 2160; a
// decoder refuses a stream of more than kMaxPictureSide squared pixels
// before it makes any picture of it.
inline constexpr std::uint32_t kMaxPictureSide = 4096;

class H264Encoder {
public:
  struct State;
  explicit H264Encoder(std::unique_ptr<State> state);
  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  std::uint32_t width() const;
  std::uint32_t height() const;
  // 10,000,000 / fps, an fps of 0 counting as 1.
  std::int64_t frame_duration() const;

private:
  std::unique_ptr<State> state_;
};

class H264Decoder {
public:
  struct State;
  explicit H264Decoder(std::unique_ptr<State> state);
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;
  ~H264Decoder();

private:
  std::unique_ptr<State> state_;
};

// An encoder of width x height pictures at `fps` pictures a second and
// `bitrate` bits a second. An odd width or height fails with "Video size
// must be even" before any codec is made; a missing encoder gives "This PC
// is missing the H.264 encoder"; a refused setting "H.264 encoder
// output" or "H.264 encoder input", each with the library's reason.
common::Result<H264Encoder> create_h264_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                std::uint32_t bitrate);

// Feeds one picture (exactly width * height * 3 / 2 bytes of packed NV12)
// with its media time; `force_key` makes it a key frame. Returns the access
// units ready, possibly none, each with its media time and key flag.
common::Result<std::vector<CodecPacket>> encode_h264(H264Encoder& encoder, std::span<const std::uint8_t> nv12,
                                                     std::int64_t time, bool force_key);

// A decoder of streams of at most kMaxPictureSide squared pixels: a larger
// one fails to decode.
common::Result<H264Decoder> create_h264_decoder();

// Feeds one access unit with its media time; returns the pictures ready.
// An access unit over kMaxAccessUnit bytes is refused.
common::Result<std::vector<DecodedPicture>> decode_h264(H264Decoder& decoder, std::span<const std::uint8_t> access_unit,
                                                        std::int64_t time);

// Hands a picture's bytes back to the decoder, which fills them again with
// a later picture instead of allocating (and clearing) a new buffer.
void recycle_picture(H264Decoder& decoder, DecodedPicture&& picture);

}  // namespace telvo::presentation::codec
