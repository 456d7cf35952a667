// The thread "watch-sound": plays the presentation sound that the decoder
// queues, mixed with other attendees' voices, on the default output, and
// publishes the sound clock that the playout follows. Sound starts once
// 125 ms are queued and pauses when the queue runs dry until 125 ms are
// queued again; more than 250 ms queued is cut back to the newest 125 ms.
#pragma once

#include "common/error.h"
#include "presentation/watch/shared.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace telvo::presentation::watch {

// 125 ms of 48 kHz stereo, in samples.
inline constexpr std::size_t kStartSamples = 12'000;
// More than 250 ms queued is late (it queued up while the output took
// none, or came in a burst after a stall): it is cut back in one step to
// the newest 125 ms, never played faster. Left in the queue, it would keep
// the sound, and the pictures that follow its clock, behind for good.
inline constexpr std::size_t kLateSamples = 24'000;
inline constexpr unsigned kDeviceBufferMs = 200;
// Playing starts once this much is queued on the device. Each pass fills
// all the room the stream is granted, which the server may shrink well
// below the buffer asked for; this threshold lies below any such grant.
inline constexpr unsigned kDeviceStartMs = 50;

// The filling side of the sound thread, apart from the device.
class SoundFiller {
public:
  // Fills `frames` frames of `out` (2 samples each): queued presentation
  // sound times `gain` while playing, zeros after it; late sound is cut
  // first. Gives the media time
  // of the first frame written, or none when no presentation sound was.
  std::optional<std::int64_t> fill(SoundQueue& queue, std::span<float> out, std::size_t frames, float gain);
  bool playing() const { return playing_; }

private:
  void cut_late(SoundQueue& queue);
  bool playing_ = false;
  std::optional<SoundChunk> chunk_;
  std::size_t used_ = 0;  // samples of chunk_ already played
};

// The media time heard now, when the first frame written in this pass has
// the media time `first` and plays after everything queued before it: the
// stream's own padding (`padding_frames`) and what the output holds beyond
// it, which the server's reported delay (`delay_us`, none while it has
// given no timing) counts as well. The longer of the two counts.
std::int64_t heard_time(std::int64_t first, std::size_t padding_frames, std::optional<std::uint64_t> delay_us);

// The gain of volume and mute: 0 when muted, else volume / 100.
float playback_gain(const WatchMedia& media);

// The device loop until stop or a device error ("No speakers or
// headphones" when there is no default output).
common::Result<void> run_sound(WatchMedia& media);
// The thread's entry: an error is logged as a warning and ends the sound
// only.
void sound_thread(std::shared_ptr<WatchMedia> media);

}  // namespace telvo::presentation::watch
