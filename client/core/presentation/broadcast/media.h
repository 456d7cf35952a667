// What flows through a broadcast: the recorder's pictures and sound blocks
// (the live link the recorder writes into), the encoded units of the media
// queue, the attendees' relayed voices, and the state the pipeline's
// threads share.
#pragma once

#include "common/channel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::broadcast {

inline constexpr std::size_t kPictureChannelSize = 2;
inline constexpr std::size_t kSoundChannelSize = 100;
inline constexpr std::size_t kMediaQueueSize = 128;
inline constexpr std::size_t kVoiceChannelSize = 256;

// One picture of the stage: BGRA, read-only and shared with the recorder.
struct Picture {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t time = 0;  // 100 ns
};

// 16-bit little-endian stereo PCM at 48 kHz; `time` is its first frame's.
struct SoundBlock {
  std::vector<std::uint8_t> pcm;
  std::uint64_t time = 0;
};

// The recorder's side of a broadcast: it offers items without waiting (a
// full or closed channel refuses them), raises `paused` on pause and lowers
// it on resume.
struct BroadcastLink {
  common::Sender<Picture> pictures;
  common::Sender<SoundBlock> sound;
  std::shared_ptr<std::atomic<bool>> paused;
};

// The link and the pipeline's ends of its two channels.
struct LiveChannels {
  BroadcastLink link;
  common::Receiver<Picture> pictures;
  common::Receiver<SoundBlock> sound;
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

// An attendee's voice frame as the hub relayed it, opened.
struct RelayedVoice {
  std::string sender;
  std::vector<std::uint8_t> aac;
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
