// The shared queue of one live capture source: interleaved stereo float
// samples at 48 kHz, appended by the capture thread at the back and taken by
// the consumer (the mixer) from the front, with the peak level of what was
// appended since the last status snapshot.
//
// The consumer trims the backlog where it reads (audio::mix); the capture
// side also holds the queue to a hard cap (10 s by default, the oldest
// samples go), so a consumer that stalls or never starts cannot make it grow
// without end.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>

namespace telvo::presentation::audio {

class SourceBuffer {
public:
  // 10 s of 48 kHz stereo.
  static constexpr std::size_t default_cap_samples = 10 * 48000 * 2;

  // `cap_samples` is rounded down to whole frames (at least one).
  explicit SourceBuffer(std::size_t cap_samples = default_cap_samples);
  SourceBuffer(const SourceBuffer&) = delete;
  SourceBuffer& operator=(const SourceBuffer&) = delete;

  // Appends captured samples: an infinite or NaN sample is stored as 0 and
  // leaves the peak alone; the peak rises to the largest absolute value.
  void append(std::span<const float> samples);
  // Appends `count` zero samples (a packet marked silent).
  void append_silence(std::size_t count);

  // Runs `f` with the queue under the buffer's lock (the consumer's read).
  template <typename F>
  decltype(auto) with_samples(F&& f) {
    std::lock_guard lock(mutex_);
    return f(samples_);
  }

  // The peak since the last call, clamped to at most 1.0; resets it to 0.
  float take_peak();
  std::size_t size() const;
  std::size_t cap() const { return cap_; }

private:
  // Drops the oldest whole frames beyond the cap; called under the lock.
  void enforce_cap();

  mutable std::mutex mutex_;
  std::deque<float> samples_;
  float peak_ = 0.0f;
  const std::size_t cap_;
};

}  // namespace telvo::presentation::audio
