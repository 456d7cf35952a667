// The broadcast's two encoder threads: "video-encoder" scales pictures
// wider than 2560 to half size, converts them to NV12 and encodes H.264 at
// the broadcast size, a key frame whenever one was asked for;
// "audio-encoder" encodes the sound blocks to AAC at 16000 bytes a second
// and publishes the decoder configuration once. Both only try to take a
// place in the media queue: a full queue drops the unit (and, for video,
// asks for a key frame) and never makes an encoder wait.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "presentation/broadcast/commands.h"
#include "presentation/broadcast/media.h"
#include "presentation/codec/packet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace telvo::presentation::broadcast {

inline constexpr std::uint32_t kBroadcastSoundByteRate = 16000;
inline constexpr std::uint32_t kMaxUnscaledWidth = 2560;
inline constexpr std::uint32_t kMinVideoBitrate = 800'000;
inline constexpr std::uint32_t kMaxVideoBitrate = 3'000'000;

struct BroadcastSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const BroadcastSize&, const BroadcastSize&) = default;
};
// The picture size up to 2560 wide; wider pictures are halved to even sides.
BroadcastSize broadcast_size(std::uint32_t width, std::uint32_t height);
// width x height x fps x 0.05, kept between 800 000 and 3 000 000.
std::uint32_t video_bitrate(BroadcastSize size, std::uint32_t fps);

// The codecs the encoder threads use; tests put fakes in.
struct MediaEncoders {
  using EncodeVideo = std::function<common::Result<std::vector<codec::CodecPacket>>(
      std::span<const std::uint8_t> nv12, std::int64_t time, bool force_key)>;
  using EncodeAudio =
      std::function<common::Result<std::vector<codec::CodecPacket>>(std::span<const std::uint8_t> pcm, std::int64_t time)>;
  struct Audio {
    std::vector<std::uint8_t> configuration;
    EncodeAudio encode;
  };
  std::function<common::Result<EncodeVideo>(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                            std::uint32_t bitrate)>
      create_video;
  std::function<common::Result<Audio>(std::uint32_t byte_rate)> create_audio;
};
// The platform's H.264 and AAC encoders.
MediaEncoders platform_encoders();

struct VideoInputs {
  common::Receiver<recorder::BroadcastVideo> pictures;
  common::Sender<PresenterEvent> events;
  std::shared_ptr<SharedFlags> flags;
  common::Sender<EncodedMedia> media;
  BroadcastSize size;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  MediaEncoders encoders;
};

struct AudioInputs {
  common::Receiver<recorder::BroadcastAudio> sound;
  common::Sender<PresenterEvent> events;
  std::shared_ptr<SharedFlags> flags;
  std::shared_ptr<SoundConfigSlot> config;
  common::Sender<EncodedMedia> media;
  MediaEncoders encoders;
};

// Until the stop flag rises or the input closes; an error ends it early.
common::Result<void> encode_video(VideoInputs& in);
common::Result<void> encode_audio(AudioInputs& in);
// The thread bodies: on an error they report "Video encoding stopped: " or
// "Audio encoding stopped: " with the error's text and raise the stop flag.
void video_thread(VideoInputs in);
void audio_thread(AudioInputs in);

}  // namespace telvo::presentation::broadcast
