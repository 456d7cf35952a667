/*
 * Checks the sender buffers through their public calls: what a push keeps, when a sender starts
 * and stops, how voices are summed and limited, and that left and right never trade places. Each
 * test builds its own Speakers and reads the effect from the mixed block and from held. The last
 * test covers the conversion of 16-bit bytes to floats.
 */
#include "presentation/audio/soft_limit.h"
#include "presentation/speakers/speakers.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvo::presentation::speakers {
namespace {

using audio::soft_limit;

std::vector<float> filled(std::size_t count, float value) { return std::vector<float>(count, value); }

TEST(Speakers, PushKeepsTheNewestWholeFrames) {
  struct Case {
    std::size_t pushed;
    std::size_t kept;
  };
  // The cases sit around the 38400 limit: one sample over is kept because half a frame cannot be
  // cut, while two over are dropped.
  const Case cases[] = {{100, 100}, {38400, 38400}, {38401, 38401}, {38402, 38400}, {50000, 38400}};
  for (const auto& c : cases) {
    Speakers speakers;
    std::vector<float> samples(c.pushed);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    speakers.push("s", samples);
    ASSERT_EQ(speakers.held("s"), c.kept) << c.pushed;
  }
  Speakers speakers;
  std::vector<float> samples(50000);
  // Opposite signs for left and right make a swap visible in the mix.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 2 == 0 ? 0.5 : -0.5);
  speakers.push("s", samples);
  std::vector<float> out(4, 0.0f);
  ASSERT_TRUE(speakers.mix_into(out, 2, 1.0f));
  // Left stays left after the cut.
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
}

TEST(Speakers, StartsAtEightyMillisecondsAndRebuffersWhenDrained) {
  Speakers speakers;
  std::vector<float> block(960, 0.0f);
  // One sample short of the 7680 start mark, so the mix must leave both the block and the queue
  // alone.
  speakers.push("a", filled(7679, 0.25f));
  EXPECT_FALSE(speakers.mix_into(block, 480, 1.0f));
  for (float s : block) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(speakers.held("a"), 7679u);  // still buffering, kept

  speakers.push("a", filled(1, 0.25f));
  ASSERT_TRUE(speakers.mix_into(block, 480, 1.0f));
  for (float s : block) ASSERT_EQ(s, 0.25f);
  EXPECT_EQ(speakers.held("a"), 7680u - 960);

  // Keeps playing on what it has, even below the start mark.
  std::vector<float> big(2 * 3360, 0.0f);
  // 3360 frames take 6720 samples, exactly what is left after the first 960.
  ASSERT_TRUE(speakers.mix_into(big, 3360, 1.0f));
  EXPECT_EQ(speakers.held("a"), std::nullopt);  // drained: removed

  // Once drained it has to build 7680 again.
  speakers.push("a", filled(4000, 0.25f));
  std::fill(block.begin(), block.end(), 0.0f);
  EXPECT_FALSE(speakers.mix_into(block, 480, 1.0f));
  EXPECT_EQ(speakers.held("a"), 4000u);
}

TEST(Speakers, MixWithNobodyLeavesTheBufferUnchanged) {
  Speakers speakers;
  // Values beyond 1 would change if the limiter ran, so an equal block shows that it did not.
  std::vector<float> block = {0.95f, -3.0f, 0.1f, 2.0f};
  const auto before = block;
  EXPECT_FALSE(speakers.mix_into(block, 2, 1.0f));
  EXPECT_EQ(block, before);  // no limiting either
  speakers.push("quiet", filled(100, 0.5f));
  EXPECT_FALSE(speakers.mix_into(block, 2, 1.0f));
  EXPECT_EQ(block, before);
}

TEST(Speakers, LimitsTheRunningSumAfterEachSenderWithGain) {
  Speakers speakers;
  // Both senders hold the same sound, so the result does not depend on the order in which the
  // table is walked.
  speakers.push("a", filled(7680, 1.0f));
  speakers.push("b", filled(7680, 1.0f));
  std::vector<float> block(8, 0.5f);
  ASSERT_TRUE(speakers.mix_into(block, 4, 0.5f));
  // The block's 0.5 is not scaled; each voice adds 1.0 x 0.5 and the limiter runs after each
  // addition.
  const float expected = soft_limit(soft_limit(0.5f + 0.5f) + 0.5f);
  for (float s : block) ASSERT_FLOAT_EQ(s, expected);
  // A shorter buffer than the frames asked for is filled only as far as
  // its whole frames go.
  std::vector<float> shorter(3, 0.0f);
  ASSERT_TRUE(speakers.mix_into(shorter, 100, 1.0f));
  // The first mix took 8 samples; a buffer of 3 has one whole frame, so the second took 2.
  EXPECT_EQ(speakers.held("a"), 7680u - 8 - 2);
  EXPECT_EQ(shorter[2], 0.0f);
}

TEST(Speakers, AShortBufferKeepsLeftAndRightInPlace) {
  Speakers speakers;
  std::vector<float> voice;
  // 3840 pairs are 7680 samples, just enough to start.
  for (int i = 0; i < 3840; ++i) voice.insert(voice.end(), {0.25f, -0.25f});
  speakers.push("lr", voice);
  // Five floats hold two whole frames. Taking a fifth sample would make the next mix begin with a
  // right one.
  std::vector<float> odd(5, 0.0f);
  ASSERT_TRUE(speakers.mix_into(odd, 10, 1.0f));
  EXPECT_EQ(odd, (std::vector<float>{0.25f, -0.25f, 0.25f, -0.25f, 0.0f}));
  std::vector<float> next(4, 0.0f);
  ASSERT_TRUE(speakers.mix_into(next, 2, 1.0f));
  EXPECT_EQ(next, (std::vector<float>{0.25f, -0.25f, 0.25f, -0.25f}));
}

TEST(Pcm16ToFloat, ConvertsWholeLittleEndianSamples) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> samples;
  };
  // Covers both ends of the range, the low byte coming first, a dropped odd byte and empty input.
  const Case cases[] = {
      {{0x00, 0x80}, {-1.0f}},
      {{0xFF, 0x7F}, {32767.0f / 32768.0f}},
      {{0x00, 0x40, 0x7F}, {0.5f}},
      {{0x01, 0x00, 0xFF, 0xFF}, {1.0f / 32768.0f, -1.0f / 32768.0f}},
      {{0x12}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pcm16_to_float(c.bytes), c.samples);
}

}  // namespace
}  // namespace telvo::presentation::speakers
