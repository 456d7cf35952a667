/*
 * Checks the soft limiter alone, then the mixer on buffers filled with constant values, so that
 * each output sample can be worked out by hand. The mixer tests pass the limits {12000, 2880} in
 * frames and take one block of 960 frames, while buffer sizes count samples, two per frame.
 */
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/mixer.h"
#include "presentation/audio/soft_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace telvo::presentation {
namespace {

using audio::soft_limit;

TEST(SoftLimit, FollowsTheCurveAndKeepsNaN) {
  struct Case {
    float in;
    float out;
  };
  // Beyond 0.8 the values lie on 0.8 + 0.2 * tanh((x - 0.8) / 0.2), mirrored for negative input:
  // 1.0 gives 0.8 + 0.2 * 0.76159 = 0.9523188.
  const Case cases[] = {{0.0f, 0.0f},          {0.5f, 0.5f},          {0.8f, 0.8f},
                        {-0.8f, -0.8f},        {-0.9f, -0.8924234f},  {1.5f, 0.9996356f},
                        {1.0f, 0.9523188f},    {2.0f, 0.9999976f},    {-2.0f, -0.9999976f}};
  for (const auto& c : cases) EXPECT_NEAR(soft_limit(c.in), c.out, 2e-7f) << c.in;
  EXPECT_TRUE(std::isnan(soft_limit(NAN)));
  EXPECT_LE(soft_limit(1e30f), 1.0f);
  EXPECT_GE(soft_limit(-1e30f), -1.0f);
}

// The buffer's default cap of 480000 frames is far above what the tests append, so any trimming
// they see is the mixer's.
std::shared_ptr<audio::SourceBuffer> buffer_of(std::size_t frames, float value) {
  auto buffer = std::make_shared<audio::SourceBuffer>();
  std::vector<float> samples(2 * frames, value);
  buffer->append(samples);
  return buffer;
}

TEST(Mixer, TrimsOnlyAboveTheHighWaterMark) {
  struct Case {
    std::size_t held_frames;
    std::size_t left_frames;  // after one 960-frame block
  };
  // 12001 frames: 9121 dropped (2880 kept), 960 mixed, 1920 left.
  const Case cases[] = {{12001, 1920}, {12000, 12000 - 960}, {960, 0}, {100, 0}};
  for (const auto& c : cases) {
    auto buffer = buffer_of(c.held_frames, 0.25f);
    // The wrong size and the 9.0 values show that the mixer resizes and overwrites the output
    // instead of adding to it.
    std::vector<float> out(7, 9.0f);
    audio::mix({12000, 2880}, {{buffer, 1.0f, false}}, 960, out);
    EXPECT_EQ(buffer->size(), 2 * c.left_frames) << c.held_frames;
    ASSERT_EQ(out.size(), 1920u);
    const std::size_t heard = std::min<std::size_t>(2 * c.held_frames, 1920);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < heard ? 0.25f : 0.0f) << c.held_frames << " sample " << i;
    }
  }
}

TEST(Mixer, TrimKeepsTheNewestSound) {
  auto buffer = std::make_shared<audio::SourceBuffer>();
  // Together 12001 frames, one above the mark: the trim to 2880 removes exactly the old sound.
  std::vector<float> old_sound(2 * 9121, 0.1f), new_sound(2 * 2880, 0.2f);
  buffer->append(old_sound);
  buffer->append(new_sound);
  std::vector<float> out;
  audio::mix({12000, 2880}, {{buffer, 1.0f, false}}, 960, out);
  for (float s : out) ASSERT_EQ(s, 0.2f);
}

TEST(Mixer, MutedInputIsEmptiedButSilent) {
  auto muted = buffer_of(2000, 0.5f);
  auto live = buffer_of(2000, 0.125f);
  std::vector<float> out;
  audio::mix({12000, 2880}, {{muted, 1.0f, true}, {live, 2.0f, false}}, 960, out);
  // The muted input gives up its 960 frames like the live one, so unmuting does not play old
  // sound.
  EXPECT_EQ(muted->size(), 2u * 1040);
  EXPECT_EQ(live->size(), 2u * 1040);
  // 0.125 at gain 2 is 0.25, below the limiter's bend, hence the exact comparison.
  for (float s : out) ASSERT_EQ(s, 0.25f);
}

TEST(Mixer, SumIsLimitedOnceAndTracksPerInput) {
  auto a = buffer_of(960, 1.0f);
  auto b = buffer_of(960, 1.0f);
  auto c = buffer_of(960, 0.5f);
  std::vector<float> out;
  // Only two tracks for three inputs: the third has none.
  std::vector<std::vector<float>> tracks(2, std::vector<float>(3, 7.0f));
  audio::mix({12000, 2880}, {{a, 1.0f, false}, {b, 1.0f, false}}, 960, out, &tracks);
  // The raw sum 2.0 is limited once. Limiting each input first would sum to 1.9046 and end near
  // 0.9999936, outside the tolerance.
  for (float s : out) ASSERT_NEAR(s, 0.9999976f, 2e-7f);
  for (const auto& track : tracks) {
    ASSERT_EQ(track.size(), 1920u);
    for (float s : track) ASSERT_NEAR(s, 0.9523188f, 2e-7f);
  }
  audio::mix({12000, 2880}, {{c, 1.0f, false}, {buffer_of(960, 0.25f), 1.0f, false}, {buffer_of(960, 0.5f), 1.0f, false}},
             960, out, &tracks);
  // 0.5 + 0.25 + 0.5: the third input is in the sum although it has no track.
  for (float s : out) ASSERT_NEAR(s, soft_limit(1.25f), 2e-7f);
  for (float s : tracks[0]) ASSERT_EQ(s, 0.5f);
  for (float s : tracks[1]) ASSERT_EQ(s, 0.25f);
}

}  // namespace
}  // namespace telvo::presentation
