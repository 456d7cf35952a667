#include "presentation/audio/program_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace telvo::presentation::audio {
namespace {

// One program's stream as its output delivers it: `rate` frames a second by
// the system clock (an output's clock drifts from it), fragments every
// 10 ms, each frame's left and right sample its frame number modulo 4096
// (or 0 when not `ramp`) plus `offset`.
struct Delivery {
  double rate;
  float offset = 0;
  bool ramp = true;
  double owed = 0;
  std::uint64_t frame = 0;
  void deliver(ProgramSum& sum, std::uint32_t id) {
    owed += rate / 100;
    std::vector<float> fragment;
    for (; owed >= 1; owed -= 1, ++frame) {
      const float v = (ramp ? static_cast<float>(frame % 4096) : 0.0f) + offset;
      fragment.insert(fragment.end(), {v, v});
    }
    sum.add(id, fragment);
  }
};

// Ten minutes of sums every 10 ms by the system clock: whether the stream
// plays fast or slow against it, the sum follows it, every frame once and
// in order, without a gap or a growing delay.
TEST(ProgramSum, FollowsItsOutputsClockWithoutGapsFromDrift) {
  for (const double rate : {48'048.0, 47'952.0, 48'000.0}) {
    ProgramSum sum;
    Delivery program{rate};
    std::vector<float> out;
    std::int64_t expected = -1;
    std::size_t gaps = 0;
    std::uint64_t summed = 0;
    for (int tick = 0; tick < 60'000; ++tick) {
      program.deliver(sum, 7);
      out.clear();
      summed += sum.take(out);
      for (std::size_t i = 0; i < out.size(); i += 2) {
        const auto v = static_cast<std::int64_t>(out[i]);
        if (expected >= 0 && v != expected) ++gaps;
        expected = (v + 1) % 4096;
      }
    }
    EXPECT_EQ(gaps, 0u) << rate << " Hz";
    // Everything delivered was summed, but what the stream keeps in hand
    // (its reserve and the fragment of a tick), whatever the drift.
    EXPECT_GE(static_cast<std::int64_t>(program.frame) - static_cast<std::int64_t>(summed),
              static_cast<std::int64_t>(ProgramSum::reserve_samples / 2))
        << rate << " Hz";
    EXPECT_LE(program.frame - summed, ProgramSum::reserve_samples / 2 + 481) << rate << " Hz";
  }
}

// Two programs on one output: the same clock, fragments at other moments.
// Both are heard throughout, neither is taken as dry.
TEST(ProgramSum, StreamsOnOneClockAreSummedThroughout) {
  ProgramSum sum;
  Delivery first{48'000.0};
  Delivery second{48'000.0, 10'000.0f, false};
  std::vector<float> out;
  std::int64_t expected = -1;
  std::size_t wrong = 0, frames = 0;
  for (int tick = 0; tick < 6'000; ++tick) {
    first.deliver(sum, 1);
    out.clear();
    sum.take(out);
    second.deliver(sum, 2);  // half a period later
    sum.take(out);
    for (std::size_t i = 0; i < out.size(); i += 2, ++frames) {
      const auto v = static_cast<std::int64_t>(out[i]);
      if (tick < 10) continue;  // the second joins after its start
      if (v < 10'000 || (expected >= 0 && v - 10'000 != expected)) ++wrong;
      expected = (v - 10'000 + 1) % 4096;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(frames, 60u * 48'000 - 48'000);
}

// A stream that has not started (a new or corked program) is not waited
// for, and one that runs dry buffers 50 ms again before it joins.
TEST(ProgramSum, NothingIsWaitedForAndADryStreamBuffersAgain) {
  ProgramSum sum;
  std::vector<float> out;
  sum.add(1, std::vector<float>(ProgramSum::start_samples - 2, 0.5f));
  EXPECT_EQ(sum.take(out), 0u);
  sum.add(1, std::vector<float>(2, 0.5f));
  EXPECT_EQ(sum.take(out), (ProgramSum::start_samples - ProgramSum::reserve_samples) / 2);
  out.clear();
  // A stream that joins with a backlog (bounded) keeps it: the first sets
  // the pace.
  sum.add(2, std::vector<float>(ProgramSum::max_samples + 10, 0.25f));
  sum.add(1, std::vector<float>(960, 0.5f));
  EXPECT_EQ(sum.take(out), 480u);
  EXPECT_EQ(out.front(), 0.75f);  // both
  EXPECT_EQ(out.back(), 0.75f);
  // The first delivers no more (corked) while the second is far ahead: it
  // has run dry, and the second sets the pace from then on.
  out.clear();
  EXPECT_EQ(sum.take(out), (ProgramSum::max_samples - 960 - ProgramSum::reserve_samples) / 2);
  EXPECT_EQ(out.front(), 0.25f);
  EXPECT_EQ(out.back(), 0.25f);
  sum.remove(2);
  out.clear();
  EXPECT_EQ(sum.take(out), 0u);
  EXPECT_FALSE(sum.has(2));
}

}  // namespace
}  // namespace telvo::presentation::audio
