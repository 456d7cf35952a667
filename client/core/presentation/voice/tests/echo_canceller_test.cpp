// The echo canceller on sample arrays: a noise-like far end, a near end
// made of its delayed, attenuated echo and, for a while, a speech-like
// signal of the near talker.
#include "presentation/voice/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace telvo::presentation::voice {
namespace {

constexpr std::size_t kRate = kEchoRate;

std::vector<double> noise(std::size_t count, double amplitude) {
  std::vector<double> out(count);
  std::uint32_t state = 12345;
  for (auto& s : out) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      sum += static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    }
    s = amplitude * sum;
  }
  return out;
}

// Voiced sound: a few harmonics of a gliding pitch, in syllables of 4 Hz.
double speech(std::size_t i) {
  const double t = static_cast<double>(i) / kRate;
  const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
  double s = 0;
  for (int h = 1; h <= 5; ++h) s += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
  const double syllable = 0.5 * (1 - std::cos(2 * std::numbers::pi * 4 * t));
  return 0.25 * syllable * s;
}

std::int16_t pcm(double x) { return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767)); }

double energy(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < to; ++i) e += x[i] * x[i];
  return e;
}

TEST(EchoCanceller, RemovesTheFarEndAndKeepsTheNearTalker) {
  auto made = create_echo_processor();
  ASSERT_TRUE(made) << made.error().chain_text();
  auto& processor = **made;
  const std::size_t seconds = 14;
  const std::size_t total = seconds * kRate;
  const std::size_t delay = 40 * kRate / 1000;  // 40 ms from speaker to microphone
  const double attenuation = 0.25;
  const std::size_t talk_from = 8 * kRate, talk_to = 10 * kRate;
  const auto far = noise(total, 0.5);
  std::vector<double> talker(total, 0.0), near(total), out(total);
  for (std::size_t i = 0; i < total; ++i) {
    if (i >= talk_from && i < talk_to) talker[i] = speech(i);
    near[i] = (i >= delay ? attenuation * far[i - delay] : 0.0) + talker[i];
  }
  std::vector<std::int16_t> near_frame(kEchoFrameSamples), far_frame(kEchoFrameSamples), out_frame(kEchoFrameSamples);
  for (std::size_t at = 0; at + kEchoFrameSamples <= total; at += kEchoFrameSamples) {
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i) {
      near_frame[i] = pcm(near[at + i]);
      far_frame[i] = pcm(far[at + i]);
    }
    ASSERT_TRUE(processor.process(near_frame, far_frame, 40, out_frame));
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i) out[at + i] = out_frame[i] / 32767.0;
  }
  // Echo alone, once the filter has converged: at least 20 dB less.
  const std::size_t quiet_from = 11 * kRate, quiet_to = total;
  const double reduction_db = 10 * std::log10(energy(near, quiet_from, quiet_to) / energy(out, quiet_from, quiet_to));
  EXPECT_GE(reduction_db, 20.0);
  // While the near talker speaks, the output follows the talker: it
  // correlates with the talker's signal (the module delays its output by a
  // few milliseconds, so the best lag up to 20 ms counts) and loses at most
  // 10 dB of the talker's energy.
  double correlation = 0;
  for (std::size_t lag = 0; lag <= 320; ++lag) {
    double cross = 0;
    for (std::size_t i = talk_from; i < talk_to; ++i) cross += out[i + lag] * talker[i];
    correlation = std::max(correlation, cross / std::sqrt(energy(out, talk_from + lag, talk_to + lag) *
                                                          energy(talker, talk_from, talk_to)));
  }
  EXPECT_GT(correlation, 0.7);
  EXPECT_GT(energy(out, talk_from, talk_to) / energy(talker, talk_from, talk_to), 0.1);
}

TEST(EchoCanceller, RefusesFramesThatAreNotTenMilliseconds) {
  auto made = create_echo_processor();
  ASSERT_TRUE(made);
  std::vector<std::int16_t> short_frame(100), frame(kEchoFrameSamples), out(kEchoFrameSamples);
  auto refused = (*made)->process(short_frame, frame, 0, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Echo cancellation stopped");
}

}  // namespace
}  // namespace telvo::presentation::voice
