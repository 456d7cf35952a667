/*
 * Checks the buffer from a single thread: what it stores, how the peak is read and reset, and
 * which samples the cap removes. Contents are inspected inside with_samples, which holds the lock,
 * so size and peak are read outside it; the mutex is not recursive.
 */
#include "presentation/audio/source_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace telvo::presentation::audio {
namespace {

TEST(SourceBuffer, StoresNonFiniteAsZeroAndTracksThePeak) {
  SourceBuffer buffer;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {0.25f, -0.5f, NAN, inf, -inf, 0.125f};
  buffer.append(in);
  const std::vector<float> expected = {0.25f, -0.5f, 0.0f, 0.0f, 0.0f, 0.125f};
  buffer.with_samples([&](std::deque<float>& samples) {
    EXPECT_EQ(std::vector<float>(samples.begin(), samples.end()), expected);
  });
  // The largest magnitude comes from -0.5; the infinities, stored as 0, do not count.
  EXPECT_EQ(buffer.take_peak(), 0.5f);
  EXPECT_EQ(buffer.take_peak(), 0.0f);  // reset by the snapshot
  const std::vector<float> loud = {3.0f, -1.5f};
  buffer.append(loud);
  EXPECT_EQ(buffer.take_peak(), 1.0f);  // clamped
  buffer.append_silence(4);
  // 6 + 2 + 4: reading the contents and the peak removed nothing.
  EXPECT_EQ(buffer.size(), 12u);
  EXPECT_EQ(buffer.take_peak(), 0.0f);
}

TEST(SourceBuffer, CaptureSideCapDropsTheOldestWholeFrames) {
  struct Case {
    std::size_t cap;
    std::size_t appended;
    std::size_t kept;
  };
  // A cap of 7 acts as 6. In the last case 9 samples exceed 8 by one, but a whole pair goes, which
  // leaves 7.
  const Case cases[] = {{8, 6, 6}, {8, 8, 8}, {8, 10, 8}, {8, 100, 8}, {7, 100, 6}, {8, 9, 7}};
  for (const auto& c : cases) {
    SourceBuffer buffer(c.cap);
    std::vector<float> samples(c.appended);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    buffer.append(samples);
    ASSERT_EQ(buffer.size(), c.kept) << c.cap << "/" << c.appended;
    buffer.with_samples([&](std::deque<float>& kept) {
      // The newest samples remain, and the first one kept starts a frame.
      EXPECT_EQ(kept.back(), static_cast<float>(c.appended - 1));
      // Each sample holds its own index, so an even value is a left sample.
      EXPECT_EQ(static_cast<std::size_t>(kept.front()) % 2, 0u);
    });
  }
  SourceBuffer silent(6);
  silent.append_silence(1000);
  EXPECT_EQ(silent.size(), 6u);
  EXPECT_EQ(SourceBuffer().cap(), 960000u);  // 10 s of 48 kHz stereo
}

}  // namespace
}  // namespace telvo::presentation::audio
