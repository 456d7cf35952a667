// What flows through a broadcast besides the recorder's pictures and sound
// (recorder::BroadcastLink) and the attendees' relayed voices
// (voice::VoiceFrame): the encoded units of the media queue and the state
// the pipeline's threads share.
#pragma once

#include "common/channel.h"
#include "presentation/recorder/types.h"
#include "presentation/voice/link.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::broadcast {

inline constexpr std::size_t kMediaQueueSize = 128;
inline constexpr std::size_t kVoiceChannelSize = 256;

// The pipeline's ends of the recorder's live link, and the link itself for
// the recorder.
struct LiveChannels {
  recorder::BroadcastLink link;
  common::Receiver<recorder::BroadcastVideo> pictures;
  common::Receiver<recorder::BroadcastAudio> sound;
};
LiveChannels make_live_channels();

enum class MediaKind : std::uint8_t { Video = 1, Audio = 2 };

// One entry of the media queue.
struct EncodedMedia {
  std::vector<std::uint8_t> bytes;
  std::uint64_t time = 0;
  bool key_frame = false;  // H.264 key frames only
  MediaKind kind = MediaKind::Video;
};

// The AAC decoder configuration, filled once by the sound encoder.
class SoundConfigSlot {
public:
  void set(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = std::move(bytes);
  }
  std::optional<std::vector<std::uint8_t>> get() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::uint8_t>> bytes_;
};

// The flags every thread of a broadcast sees. The stop flag is never
// lowered again; the key-frame request is taken with one exchange.
struct SharedFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> key_frame_request{true};
};

}  // namespace telvo::presentation::broadcast
