// The AAC encoder and decoder of presentation sound and voice.
//
// The encoder takes 48 kHz stereo signed 16-bit PCM in blocks of any size
// (the callers' 20 ms blocks are 960 frames) and yields raw AAC frames (no
// ADTS headers) of 1024 frames each, timed from the input times. Its
// configuration bytes travel to the decoders unchanged: a 12-byte wave-info
// tail (payload type, profile level, structure type, reserved) followed by
// the AudioSpecificConfig. The decoder accepts that form and a bare
// AudioSpecificConfig, and yields 48 kHz stereo signed 16-bit PCM.
//
//   auto encoder = codec::create_aac_encoder(16000);
//   publish(encoder->configuration());
//   auto frames = codec::encode_aac(*encoder, pcm_block, time);
//   auto decoder = codec::create_aac_decoder(configuration);
//   auto pcm = codec::decode_aac(*decoder, frame.data, frame.time);
#pragma once

#include "presentation/codec/packet.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace telvo::presentation::codec {

// Decoder configurations are 1..64 bytes.
inline constexpr std::size_t kMaxAudioConfiguration = 64;
// The wave-info tail in front of the AudioSpecificConfig.
inline constexpr std::size_t kWaveInfoTail = 12;
// The largest AAC frame a decoder takes (a stereo frame stays under 1536).
inline constexpr std::size_t kMaxAudioFrame = 64 * 1024;

class AacEncoder {
public:
  struct State;
  explicit AacEncoder(std::unique_ptr<State> state);
  AacEncoder(AacEncoder&&) noexcept;
  AacEncoder& operator=(AacEncoder&&) noexcept;
  ~AacEncoder();

  // The decoder configuration bytes (wave-info tail + AudioSpecificConfig).
  const std::vector<std::uint8_t>& configuration() const;

private:
  std::unique_ptr<State> state_;
};

class AacDecoder {
public:
  struct State;
  explicit AacDecoder(std::unique_ptr<State> state);
  AacDecoder(AacDecoder&&) noexcept;
  AacDecoder& operator=(AacDecoder&&) noexcept;
  ~AacDecoder();

private:
  std::unique_ptr<State> state_;
};

// An encoder at `byte_rate` coded bytes a second (16000 presenter sound,
// 12000 voice). Failures: "This PC is missing the AAC encoder", "AAC
// encoder output", "AAC encoder input", each with the library's reason.
common::Result<AacEncoder> create_aac_encoder(std::uint32_t byte_rate);

// Feeds a block of PCM whose first frame is at `time` (a trailing partial
// frame is ignored) and returns the AAC frames ready, possibly none, each
// with its time and its duration (1024 frames). Sound that follows on is
// counted on: frame k after the first block carries that block's time plus
// k * 1024 frames. A block that starts more than half its length after the
// sound before it ends a gap: the frame begun is completed with silence and
// the frames from this block on are timed from its own time.
common::Result<std::vector<CodecPacket>> encode_aac(AacEncoder& encoder, std::span<const std::uint8_t> pcm,
                                                    std::int64_t time);

// A decoder for an encoder's configuration bytes (1..64 bytes, else
// "Invalid audio configuration"; a configuration the decoder cannot open
// gives "AAC decoder input").
common::Result<AacDecoder> create_aac_decoder(std::span<const std::uint8_t> configuration);

// Decodes one raw AAC frame; the PCM comes back with the given time. A
// frame over kMaxAudioFrame bytes is refused.
common::Result<std::vector<CodecPacket>> decode_aac(AacDecoder& decoder, std::span<const std::uint8_t> frame,
                                                    std::int64_t time);

}  // namespace telvo::presentation::codec
