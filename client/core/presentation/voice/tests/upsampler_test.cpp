/*
 * Checks by exact values how 16 kHz mono samples become 20 ms stereo blocks, and how float samples
 * are rounded to 16 bits. sample_at reads the samples back out of a block, with left at even
 * indexes and right at odd ones.
 */
#include "presentation/voice/upsampler.h"
#include "presentation/voice/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvo::presentation::voice {
namespace {

std::int16_t sample_at(const PcmBlock& block, std::size_t index) {
  // The two bytes join as an int, and the cast restores the sign: FF FF is 65535 and becomes -1.
  return static_cast<std::int16_t>(block[2 * index] | (block[2 * index + 1] << 8));
}

TEST(Upsampler, ThreeSamplesForEachWrittenToBothChannels) {
  struct Case {
    std::vector<std::int16_t> input;      // the first samples of a block
    std::vector<std::int16_t> expected;   // the first mono outputs
  };
  // In the last case the second sample has P = 32767 and X = -32768, which gives -32769 / 3 =
  // -10923, then 32766 / 3 = 10922, then P itself. It shows that the sums do not overflow at the
  // extremes.
  const Case cases[] = {
      {{300}, {100, 200, 300}},
      {{-1}, {0, 0, -1}},                          // truncation toward zero
      {{300, 0}, {100, 200, 300, 200, 100, 0}},    // X is the sample before
      {{-32768, 32767}, {-10922, -21845, -32768, -10923, 10922, 32767}},
  };
  for (const auto& c : cases) {
    Upsampler upsampler;
    // Padded with zeros to a whole block, because next_block gives nothing for less.
    std::vector<std::int16_t> input(kBlockInputSamples, 0);
    std::copy(c.input.begin(), c.input.end(), input.begin());
    upsampler.push(input);
    auto block = upsampler.next_block();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), kBlockBytes);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(sample_at(*block, 2 * i), c.expected[i]) << c.input[0] << " output " << i;
      EXPECT_EQ(sample_at(*block, 2 * i + 1), c.expected[i]) << "right " << i;
    }
  }
}

TEST(Upsampler, ABlockNeedsThreeHundredTwentySamplesAndCarriesTheLastOne) {
  Upsampler upsampler;
  std::vector<std::int16_t> input(319, 600);
  upsampler.push(input);
  EXPECT_FALSE(upsampler.next_block());
  const std::int16_t last[] = {600};
  upsampler.push(last);
  auto first = upsampler.next_block();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 3840u);
  EXPECT_EQ(upsampler.waiting(), 0u);
  // The next block starts from the previous block's last sample (600).
  std::vector<std::int16_t> zeros(kBlockInputSamples, 0);
  upsampler.push(zeros);
  auto second = upsampler.next_block();
  ASSERT_TRUE(second);
  // With P = 0 and X = 600 the outputs are 1200 / 3 = 400, 600 / 3 = 200 and 0. Indexes 0, 2 and 4
  // are the left channel.
  EXPECT_EQ(sample_at(*second, 0), 400);
  EXPECT_EQ(sample_at(*second, 2), 200);
  EXPECT_EQ(sample_at(*second, 4), 0);
}

TEST(ToPcm16, ClampsScalesAndRoundsHalvesAway) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. 0.5 scales to 16383.5,
  // which rounds away from zero to 16384.
  const Case cases[] = {{0.0f, 0},       {1.0f, 32767},   {-1.0f, -32767}, {2.0f, 32767},
                        {-5.0f, -32767}, {0.5f, 16384},   {-0.5f, -16384}, {1.0f / 32767 * 0.49f, 0}};
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace telvo::presentation::voice
