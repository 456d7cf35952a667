// Test signals for the sound tests: tones as samples or raw files, a tone
// played by the test process itself, and a frequency check.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace telvo::presentation::testing {

// `seconds` of a sine of `frequency` at `amplitude`, 48 kHz interleaved
// stereo floats.
std::vector<float> stereo_tone(double frequency, double seconds, float amplitude = 0.5f);

// Writes the tone as raw float32le 48 kHz stereo, for pacat.
void write_tone_file(const std::filesystem::path& path, double frequency, double seconds, float amplitude = 0.5f);

// The share (0..1) of the left channel's energy of `stereo` found at
// `frequency` (a Goertzel filter over the whole block).
double tone_share(const std::vector<float>& stereo, double frequency, double rate = 48000);

// The loudest sample of `stereo` and the share of `frequency` in it.
struct ToneMeasure {
  float peak = 0;
  double share = 0;
};
ToneMeasure measure_tone(const std::vector<float>& stereo, double frequency, double rate = 48000);

// Plays a tone from this process (its own sink input) on `sink` until
// destroyed.
class InProcessTone {
public:
  InProcessTone(double frequency, std::string sink);
  ~InProcessTone();
  InProcessTone(const InProcessTone&) = delete;
  InProcessTone& operator=(const InProcessTone&) = delete;
  // True once the stream plays.
  bool playing() const { return playing_.load(); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
  std::thread thread_;
};

// Plays a raw tone file with pacat in a process that is not a descendant of
// this one (its parent shell exits at once); stopped when destroyed.
class DetachedPacat {
public:
  DetachedPacat(const std::filesystem::path& file, const std::string& sink, const std::filesystem::path& pid_file);
  ~DetachedPacat();
  DetachedPacat(const DetachedPacat&) = delete;
  DetachedPacat& operator=(const DetachedPacat&) = delete;
  int pid() const { return pid_; }

private:
  int pid_ = 0;
};

}  // namespace telvo::presentation::testing
