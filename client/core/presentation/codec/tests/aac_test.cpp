#include "presentation/codec/aac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace telvo::presentation::codec {
namespace {

// Stereo 16-bit PCM of a sine at `hz`, `frames` frames long, starting at
// frame `first`.
std::vector<std::uint8_t> tone(double hz, std::size_t first, std::size_t frames, double amplitude = 12000) {
  std::vector<std::uint8_t> pcm(frames * kBytesPerFrame);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(first + i) / kSampleRate;
    auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
    std::int16_t pair[2] = {v, v};
    std::memcpy(pcm.data() + i * kBytesPerFrame, pair, sizeof pair);
  }
  return pcm;
}

// The left channel of interleaved stereo PCM as doubles.
std::vector<double> left_channel(const std::vector<std::uint8_t>& pcm) {
  std::vector<double> out(pcm.size() / kBytesPerFrame);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, pcm.data() + i * kBytesPerFrame, 2);
    out[i] = v;
  }
  return out;
}

// The power of `samples` at `hz` (Goertzel filter), normalised by length.
double goertzel(const std::vector<double>& samples, double hz) {
  double k = 2 * std::cos(2 * std::numbers::pi * hz / kSampleRate);
  double s1 = 0;
  double s2 = 0;
  for (double x : samples) {
    double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return power / static_cast<double>(samples.size() * samples.size());
}

struct Encoded {
  std::vector<std::uint8_t> configuration;
  std::vector<CodecPacket> packets;
};

// One second of a tone fed as 20 ms blocks (960 frames).
Encoded encode_tone(double hz, std::uint32_t byte_rate, std::int64_t origin) {
  auto encoder = create_aac_encoder(byte_rate);
  EXPECT_TRUE(encoder) << encoder.error().chain_text();
  Encoded out;
  if (!encoder) return out;
  out.configuration = encoder->configuration();
  for (std::size_t block = 0; block < 50; ++block) {
    auto pcm = tone(hz, block * 960, 960);
    auto packets = encode_aac(*encoder, pcm, origin + static_cast<std::int64_t>(block) * 200'000);
    EXPECT_TRUE(packets) << packets.error().chain_text();
    if (!packets) return out;
    for (auto& p : *packets) out.packets.push_back(std::move(p));
  }
  return out;
}

TEST(AacDurations, WholeFramesMultipliedBeforeDividing) {
  struct Case {
    std::size_t bytes;
    std::int64_t duration;
  } cases[] = {{0, 0}, {3, 0}, {4, 208}, {7, 208}, {3840, 200'000}, {192'000, 10'000'000}};
  for (const auto& c : cases) EXPECT_EQ(pcm_duration(c.bytes), c.duration) << c.bytes << " bytes";
}

TEST(AacEncoder, ConfigurationIsWaveInfoTailThenAudioSpecificConfig) {
  auto encoder = create_aac_encoder(16000);
  ASSERT_TRUE(encoder) << encoder.error().chain_text();
  const auto& config = encoder->configuration();
  ASSERT_GE(config.size(), kWaveInfoTail + 2);
  // Payload type 0 (raw), profile level 0x29, structure type and reserved 0.
  std::vector<std::uint8_t> tail(config.begin(), config.begin() + kWaveInfoTail);
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // AAC LC (object type 2), 48 kHz (index 3), two channels.
  EXPECT_EQ(config[kWaveInfoTail], 0x11);
  EXPECT_EQ(config[kWaveInfoTail + 1], 0x90);
}

TEST(AacEncoder, ShortBlocksGiveNoFramesAndNoError) {
  auto encoder = create_aac_encoder(12000);
  ASSERT_TRUE(encoder);
  std::vector<std::uint8_t> three(3, 0x7f);
  auto packets = encode_aac(*encoder, three, 0);
  ASSERT_TRUE(packets);
  EXPECT_TRUE(packets->empty());
}

TEST(AacEncoder, FramesAreRawAndTimedFromTheInput) {
  const std::int64_t origin = 55'000'000;
  auto encoded = encode_tone(1000, 16000, origin);
  ASSERT_GE(encoded.packets.size(), 40u);
  for (std::size_t i = 0; i < encoded.packets.size(); ++i) {
    const auto& p = encoded.packets[i];
    ASSERT_FALSE(p.data.empty());
    // Raw frames: no ADTS sync word.
    EXPECT_FALSE(p.data.size() > 1 && p.data[0] == 0xff && (p.data[1] & 0xf0) == 0xf0) << "frame " << i;
    EXPECT_EQ(p.time, origin + static_cast<std::int64_t>(i) * 1024 * kTicksPerSecond / kSampleRate) << "frame " << i;
  }
  std::size_t bytes = 0;
  for (const auto& p : encoded.packets) bytes += p.data.size();
  // About one second at 16000 bytes a second.
  EXPECT_GT(bytes, 8000u);
  EXPECT_LT(bytes, 24000u);
}

// Every frame lasts its 1024 frames of sound, whole frames multiplied
// before dividing.
TEST(AacEncoder, FramesCarryTheirDuration) {
  auto encoded = encode_tone(1000, 16000, 0);
  ASSERT_FALSE(encoded.packets.empty());
  for (const auto& p : encoded.packets) EXPECT_EQ(p.duration, pcm_duration(1024 * kBytesPerFrame));
  EXPECT_EQ(encoded.packets.front().duration, 213'333);
}

// A block dropped on the way (as a full queue drops one) leaves its gap:
// the frames after it carry their blocks' own times, not 20 ms early.
TEST(AacEncoder, ADroppedBlockLeavesItsGapInTheTimes) {
  auto encoder = create_aac_encoder(16000);
  ASSERT_TRUE(encoder);
  const std::int64_t origin = 7'000'000;
  std::vector<CodecPacket> packets;
  for (std::size_t block = 0; block < 100; ++block) {
    if (block == 40) continue;  // dropped
    auto out = encode_aac(*encoder, tone(1000, block * 960, 960), origin + static_cast<std::int64_t>(block) * 200'000);
    ASSERT_TRUE(out) << out.error().chain_text();
    for (auto& p : *out) packets.push_back(std::move(p));
  }
  ASSERT_GT(packets.size(), 60u);
  // 40 blocks are 38,400 frames: 37 whole frames and one completed with
  // silence before the gap; after it the frames count from block 41.
  const std::int64_t resumed = origin + 41 * 200'000;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::int64_t expected =
        i < 38 ? origin + static_cast<std::int64_t>(i) * 1024 * kTicksPerSecond / kSampleRate
               : resumed + static_cast<std::int64_t>(i - 38) * 1024 * kTicksPerSecond / kSampleRate;
    EXPECT_EQ(packets[i].time, expected) << "frame " << i;
  }
  // Jitter of less than half a block is not a gap.
  auto steady = create_aac_encoder(16000);
  ASSERT_TRUE(steady);
  std::vector<CodecPacket> smooth;
  for (std::size_t block = 0; block < 20; ++block) {
    const std::int64_t jitter = block % 2 == 0 ? 0 : 90'000;
    auto out = encode_aac(*steady, tone(1000, block * 960, 960), static_cast<std::int64_t>(block) * 200'000 + jitter);
    ASSERT_TRUE(out);
    for (auto& p : *out) smooth.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < smooth.size(); ++i)
    EXPECT_EQ(smooth[i].time, static_cast<std::int64_t>(i) * 1024 * kTicksPerSecond / kSampleRate) << "frame " << i;
}

TEST(AacDecoder, ConfigurationLengthIsChecked) {
  struct Case {
    std::size_t length;
    const char* message;
  } cases[] = {{0, "Invalid audio configuration"},
               {65, "Invalid audio configuration"},
               {64, "AAC decoder input"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> config(c.length, 0xff);
    auto decoder = create_aac_decoder(config);
    ASSERT_FALSE(decoder) << c.length;
    EXPECT_EQ(decoder.error().message(), c.message) << c.length;
  }
}

TEST(AacRoundTrip, ToneComesBackAtItsFrequencyFromEitherConfigurationForm) {
  auto encoded = encode_tone(1000, 16000, 0);
  ASSERT_FALSE(encoded.packets.empty());
  std::vector<std::uint8_t> bare(encoded.configuration.begin() + kWaveInfoTail, encoded.configuration.end());
  for (const auto& config : {encoded.configuration, bare}) {
    auto decoder = create_aac_decoder(config);
    ASSERT_TRUE(decoder) << decoder.error().chain_text();
    std::vector<std::uint8_t> pcm;
    for (const auto& p : encoded.packets) {
      auto chunks = decode_aac(*decoder, p.data, p.time);
      ASSERT_TRUE(chunks) << chunks.error().chain_text();
      for (const auto& c : *chunks) {
        EXPECT_EQ(c.time, p.time);
        pcm.insert(pcm.end(), c.data.begin(), c.data.end());
      }
    }
    ASSERT_GE(pcm.size(), 40u * 1024 * kBytesPerFrame);
    // Skip the encoder's priming and the first frames.
    auto all = left_channel(pcm);
    std::vector<double> samples(all.begin() + 4096, all.end());
    double at_tone = goertzel(samples, 1000);
    EXPECT_GT(at_tone, 100 * goertzel(samples, 1500));
    EXPECT_GT(at_tone, 100 * goertzel(samples, 700));
    // The amplitude survives: a 12000 sine has power (12000 / 2)^2.
    EXPECT_GT(at_tone, 0.5 * 6000.0 * 6000.0);
  }
}

TEST(AacDecoder, OversizedFramesAreRefused) {
  auto encoder = create_aac_encoder(16000);
  ASSERT_TRUE(encoder);
  auto decoder = create_aac_decoder(encoder->configuration());
  ASSERT_TRUE(decoder);
  std::vector<std::uint8_t> huge(kMaxAudioFrame + 1, 0);
  auto decoded = decode_aac(*decoder, huge, 0);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "Audio frame is too large");
}

}  // namespace
}  // namespace telvo::presentation::codec
