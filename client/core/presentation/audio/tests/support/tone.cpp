/*
 * Makes sine tones as interleaved stereo floats, plays them and measures them again in captured
 * sound. stereo_tone supplies the samples for both the raw file and the in-process player, so the
 * two sound alike at the same frequency and amplitude. InProcessTone feeds a stream from its own
 * thread and shares two atomics with its owner, while DetachedPacat leaves the playing to a
 * separate program known only by its pid.
 */
#include "presentation/audio/tests/support/tone.h"

#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"
#include "support/test_support.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace telvo::presentation::testing {

// The frame count is cut to a whole number: 0.5 seconds gives 24000 frames, so 48000 floats.
std::vector<float> stereo_tone(double frequency, double seconds, float amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float s = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000));
    samples[2 * i] = s;
    samples[2 * i + 1] = s;
  }
  return samples;
}

void write_tone_file(const std::filesystem::path& path, double frequency, double seconds, float amplitude) {
  const auto samples = stereo_tone(frequency, seconds, amplitude);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

double tone_share(const std::vector<float>& stereo, double frequency, double rate) {
  const std::size_t n = stereo.size() / 2;
  if (n == 0) return 0;
  // The filter keeps just its last two states, s1 and s2, and the power at the frequency is worked
  // out from them after the loop. Two equally loud tones, each with whole periods in the block,
  // give about 0.5 for either one. An empty or silent block gives 0 rather than a division by
  // zero.
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = stereo[2 * i];
    energy += x * x;
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A pure tone of n samples gives power = energy * n / 2.
  return power / (energy * static_cast<double>(n) / 2);
}

ToneMeasure measure_tone(const std::vector<float>& stereo, double frequency, double rate) {
  ToneMeasure out;
  for (float s : stereo) out.peak = std::max(out.peak, std::fabs(s));
  out.share = tone_share(stereo, frequency, rate);
  return out;
}

InProcessTone::InProcessTone(double frequency, std::string sink) {
  thread_ = std::thread([this, frequency, sink = std::move(sink)] {
    auto connection = audio::pulse::Connection::open("telvo test tone");
    if (!connection) return;
    auto stream = audio::pulse::PlaybackStream::open(**connection, audio::pulse::StreamFormat{}, sink, 50, "own tone");
    if (!stream) return;
    // One second is looped, so a whole-number frequency ends on a full period and joins its own
    // start without a click.
    const auto tone = stereo_tone(frequency, 1.0);
    std::size_t at = 0;
    while (!stop_.load()) {
      auto room = (*stream)->writable();
      if (!room) return;
      std::size_t samples = *room / sizeof(float);
      while (samples > 0) {
        // A write stops at the end of the table, and the next one goes on from index 0.
        const std::size_t n = std::min(samples, tone.size() - at);
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(tone.data() + at), n * sizeof(float));
        if (!(*stream)->write(bytes)) return;
        at = (at + n) % tone.size();
        samples -= n;
      }
      playing_.store(true);
      (*connection)->iterate(std::chrono::milliseconds(5));
    }
  });
}

InProcessTone::~InProcessTone() {
  // The thread uses members of this object, so it has to be told to stop and be joined before they
  // go.
  stop_.store(true);
  thread_.join();
}

DetachedPacat::DetachedPacat(const std::filesystem::path& file, const std::string& sink,
                             const std::filesystem::path& pid_file) {
  // The shell starts pacat in the background and exits: pacat's parent is
  // then no longer this process.
  telvo::testing::run_command("sh -c 'pacat --raw --format=float32le --rate=48000 --channels=2 --device=" + sink +
                              " \"" + file.string() + "\" >/dev/null 2>&1 & echo $! > \"" + pid_file.string() + "\"'");
  pid_ = std::atoi(telvo::testing::read_file(pid_file).c_str());
}

DetachedPacat::~DetachedPacat() {
  // A pid file without a number reads as 0, and kill with pid 0 would signal this process's whole
  // group.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace telvo::presentation::testing
