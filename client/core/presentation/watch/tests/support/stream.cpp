#include "presentation/watch/tests/support/stream.h"

#include "presentation/codec/aac.h"
#include "presentation/codec/h264.h"
#include "presentation/color/convert.h"
#include "presentation/crypto/base64.h"
#include "presentation/mp4/tests/support/recording.h"

#include <gtest/gtest.h>

namespace telvo::presentation::watch::testing {

std::vector<codec::CodecPacket> encode_pictures(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                std::uint32_t count, std::uint32_t key_every,
                                                std::int64_t first_time) {
  std::vector<codec::CodecPacket> out;
  auto encoder = codec::create_h264_encoder(width, height, fps, 2'000'000);
  EXPECT_TRUE(encoder) << encoder.error().chain_text();
  if (!encoder) return out;
  std::vector<std::uint8_t> nv12;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto bgra = mp4::testing::pattern_bgra(i, width, height);
    EXPECT_TRUE(color::bgra_to_nv12(bgra, std::size_t{width} * 4, width, height, nv12));
    auto packets = codec::encode_h264(*encoder, nv12, first_time + i * codec::frame_duration(fps), i % key_every == 0);
    EXPECT_TRUE(packets);
    if (packets)
      for (auto& p : *packets) out.push_back(std::move(p));
  }
  return out;
}

SoundStream encode_tone(double hz, double seconds, std::int64_t first_time) {
  SoundStream out;
  auto encoder = codec::create_aac_encoder(16000);
  EXPECT_TRUE(encoder);
  if (!encoder) return out;
  out.configuration = crypto::encode_base64(encoder->configuration());
  const auto blocks = static_cast<std::size_t>(seconds * 50);
  for (std::size_t b = 0; b < blocks; ++b) {
    auto pcm = mp4::testing::tone_block(hz, b * 960);
    auto frames = codec::encode_aac(*encoder, pcm, first_time + static_cast<std::int64_t>(b) * 200'000);
    EXPECT_TRUE(frames);
    if (frames)
      for (auto& f : *frames) out.frames.push_back(std::move(f));
  }
  return out;
}

std::vector<std::uint8_t> config_payload(const hub_client::StreamConfig& config) {
  std::vector<std::uint8_t> audio;
  if (config.audio) audio = *crypto::decode_base64(*config.audio);
  const auto text = hub_client::stream_config_json(config.width, config.height, config.fps, audio);
  return {text.begin(), text.end()};
}

}  // namespace telvo::presentation::watch::testing
