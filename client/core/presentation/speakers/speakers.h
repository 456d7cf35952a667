// Per-sender jitter buffers of other participants' voices. The voice
// decoder thread pushes each sender's decoded sound; a playback thread (the
// voice player, the attendee's sound) mixes every sender that has buffered
// enough into the block it is about to play.
//
// All samples are 48 kHz interleaved stereo floats; thresholds count samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telvo::presentation::speakers {

class Speakers {
public:
  // 400 ms kept per sender; a sender starts playing at 80 ms buffered.
  static constexpr std::size_t max_samples = 38400;
  static constexpr std::size_t start_samples = 7680;

  // Appends `samples` to the sender's queue (made on first use), keeping the
  // newest 38400 samples (38401 when the excess is odd: pairs stay aligned).
  void push(std::string_view sender, std::span<const float> samples);

  // Adds every started sender's sound, times `gain`, into the first
  // 2 x `frames` samples of `out` (only its whole frames when `out` is shorter), limiting
  // the running sum after each sender. A sender drained here must buffer
  // 7680 samples again and leaves the table. True when any sender added a
  // sample.
  bool mix_into(std::span<float> out, std::size_t frames, float gain);

  // The samples a sender holds; nullopt when it has no entry.
  std::optional<std::size_t> held(std::string_view sender) const;
  std::size_t sender_count() const;

private:
  struct SenderBuffer {
    std::deque<float> samples;
    bool started = false;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, SenderBuffer> senders_;
};

// One float per whole 16-bit little-endian sample of `bytes`, divided by
// 32768; an odd last byte is ignored.
std::vector<float> pcm16_to_float(std::span<const std::uint8_t> bytes);

}  // namespace telvo::presentation::speakers
