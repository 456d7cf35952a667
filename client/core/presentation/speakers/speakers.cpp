/*
 * Buffers each sender's sound in its own queue and mixes the queues into a playback block. push
 * fills a queue, and mix_into takes the same number of samples from the front of each started one,
 * so the voices advance together. One mutex guards the whole table, so pushing and mixing may run
 * on different threads.
 */
#include "presentation/speakers/speakers.h"

#include "presentation/audio/soft_limit.h"

#include <algorithm>

namespace telvo::presentation::speakers {

void Speakers::push(std::string_view sender, std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  auto it = senders_.find(std::string(sender));
  if (it == senders_.end()) it = senders_.emplace(std::string(sender), SenderBuffer{}).first;
  auto& queue = it->second.samples;
  queue.insert(queue.end(), samples.begin(), samples.end());
  if (queue.size() > max_samples) {
    // Clearing the lowest bit drops whole left/right pairs: 50001 queued samples lose 11600, not
    // 11601, and the front stays a left sample.
    const std::size_t drop = (queue.size() - max_samples) & ~std::size_t{1};
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

bool Speakers::mix_into(std::span<float> out, std::size_t frames, float gain) {
  std::lock_guard lock(mutex_);
  // Whole frames only: a buffer of odd length would swap left and right
  // for the rest of every sender's sound.
  const std::size_t want = 2 * std::min(frames, out.size() / 2);
  bool contributed = false;
  for (auto& [id, sender] : senders_) {
    if (!sender.started) {
      if (sender.samples.size() < start_samples) continue;
      sender.started = true;
    }
    const std::size_t n = std::min(want, sender.samples.size());
    // Only samples a sender reaches are limited; the rest of the block keeps its values.
    for (std::size_t i = 0; i < n; ++i) out[i] = audio::soft_limit(out[i] + sender.samples[i] * gain);
    sender.samples.erase(sender.samples.begin(), sender.samples.begin() + static_cast<std::ptrdiff_t>(n));
    if (sender.samples.empty()) sender.started = false;
    contributed = contributed || n > 0;
  }
  // Erased after the loop, because erasing an entry inside it would invalidate the iterator in
  // use.
  std::erase_if(senders_, [](const auto& entry) { return !entry.second.started && entry.second.samples.empty(); });
  return contributed;
}

std::optional<std::size_t> Speakers::held(std::string_view sender) const {
  std::lock_guard lock(mutex_);
  auto it = senders_.find(std::string(sender));
  if (it == senders_.end()) return std::nullopt;
  return it->second.samples.size();
}

std::size_t Speakers::sender_count() const {
  std::lock_guard lock(mutex_);
  return senders_.size();
}

std::vector<float> pcm16_to_float(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples;
  samples.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The cast to a signed type gives the sign: bytes 00 80 make 32768, which becomes -32768 and
    // then -1.0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return samples;
}

}  // namespace telvo::presentation::speakers
