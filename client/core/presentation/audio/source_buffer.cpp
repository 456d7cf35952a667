/*
 * Queues samples under one lock, trims the queue from the front to its cap, and reports a peak
 * level. Both append paths trim before they release the lock, so a reader never finds more than
 * the cap. The peak is kept apart from the queue: trimming or draining samples does not lower it,
 * only reading it does.
 */
#include "presentation/audio/source_buffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace telvo::presentation::audio {

// Clearing the lowest bit turns a cap of 7 into 6; 0 and 1 become 2.
SourceBuffer::SourceBuffer(std::size_t cap_samples) : cap_(std::max<std::size_t>(2, cap_samples & ~std::size_t{1})) {}

void SourceBuffer::append(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  for (float sample : samples) {
    // Infinite or NaN: every exponent bit set.
    if ((std::bit_cast<std::uint32_t>(sample) & 0x7FFFFFFFu) >= 0x7F800000u) {
      samples_.push_back(0.0f);
      continue;
    }
    samples_.push_back(sample);
    peak_ = std::max(peak_, std::fabs(sample));
  }
  enforce_cap();
}

void SourceBuffer::append_silence(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Never more than the cap keeps anyway.
  samples_.insert(samples_.end(), std::min(count, cap_), 0.0f);
  enforce_cap();
}

void SourceBuffer::enforce_cap() {
  if (samples_.size() <= cap_) return;
  std::size_t excess = samples_.size() - cap_;
  // With 9 samples and a cap of 8, the excess of 1 becomes 2 and 7 stay, so the front is still a
  // left sample.
  excess += excess & 1;  // whole left/right pairs
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(std::min(excess, samples_.size())));
}

float SourceBuffer::take_peak() {
  std::lock_guard lock(mutex_);
  const float peak = std::min(peak_, 1.0f);
  peak_ = 0.0f;
  return peak;
}

std::size_t SourceBuffer::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace telvo::presentation::audio
