/*
 * Copies queued presentation sound into the output's buffer and works out which media time is
 * being heard. A fill first decides whether playing may start, then cuts late sound, then copies
 * chunk after chunk until the request is met or the queue is empty, and zeros the rest. The
 * thread's entry runs the device loop and withdraws the sound clock once that loop has ended.
 */
#include "presentation/watch/sound.h"

#include "common/log.h"
#include "common/thread_name.h"

#include <spdlog/logger.h>

#include <algorithm>

namespace telvo::presentation::watch {

std::optional<std::int64_t> SoundFiller::fill(SoundQueue& queue, std::span<float> out, std::size_t frames,
                                              float gain) {
  const std::size_t samples = std::min(out.size(), frames * 2);
  if (!playing_) playing_ = queue.queued_samples() * 1000 >= kStartSamples * 1000;
  if (playing_) cut_late(queue);
  std::optional<std::int64_t> first;
  std::size_t written = 0;
  while (playing_ && written < samples) {
    if (!chunk_ || used_ >= chunk_->samples.size()) {
      chunk_ = queue.pop();
      used_ = 0;
      if (!chunk_) {
        playing_ = false;
        break;
      }
    }
    // used_ counts samples, two to a frame: with 960 used, the first frame written lies 480
    // frames, or 100'000 units (10 ms), into the chunk.
    if (!first) first = chunk_->time + static_cast<std::int64_t>(used_ / 2) * 10'000'000 / 48'000;
    const std::size_t n = std::min(samples - written, chunk_->samples.size() - used_);
    for (std::size_t i = 0; i < n; ++i) out[written + i] = chunk_->samples[used_ + i] * gain;
    written += n;
    used_ += n;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(written), out.begin() + static_cast<std::ptrdiff_t>(samples),
            0.0f);
  return first;
}

void SoundFiller::cut_late(SoundQueue& queue) {
  const std::size_t left = chunk_ ? chunk_->samples.size() - used_ : 0;
  const std::size_t queued = queue.queued_samples();
  if (left + queued <= kLateSamples) return;
  // With enough in the queue the chunk being played goes as a whole. Otherwise part of it is
  // skipped: 15'000 left and 11'000 queued skip 14'000, which leaves 12'000.
  if (queued >= kStartSamples) {
    chunk_.reset();
    used_ = 0;
    queue.drop_oldest_keeping(kStartSamples);
  } else {
    // Whole frames of the chunk being played, up to the newest 125 ms.
    used_ += (left + queued - kStartSamples) & ~std::size_t{1};
  }
}

std::int64_t heard_time(std::int64_t first, std::size_t padding_frames, std::optional<std::uint64_t> delay_us) {
  std::int64_t queued = static_cast<std::int64_t>(padding_frames) * 10'000'000 / 48'000;
  if (delay_us) queued = std::max(queued, static_cast<std::int64_t>(*delay_us) * 10);
  return first - queued;
}

float playback_gain(const WatchMedia& media) {
  if (media.sound_muted.load()) return 0.0f;
  return static_cast<float>(media.volume.load()) / 100.0f;
}

void sound_thread(std::shared_ptr<WatchMedia> media) {
  common::set_current_thread_name("watch-sound");
  auto outcome = run_sound(*media);
  // Without this the playout would go on following a clock that no longer moves.
  media->sound_clock_valid.store(false);
  if (!outcome)
    common::log::logger("telvo_presentation::watch_windows")
        ->warn("Sound playback stopped: {}", outcome.error().chain_text());
}

}  // namespace telvo::presentation::watch
