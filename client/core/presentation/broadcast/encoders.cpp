/*
 * Turns pictures and sound blocks into encoded entries for the media queue, one loop for each
 * kind. A loop starts the media platform, creates its own encoder, then takes input with a time
 * limit and offers each packet without waiting. Both loops share SharedFlags: stop ends either of
 * them, and key_frame_request carries a wish for a key frame to the next picture encoded. Errors
 * travel back to the thread bodies, which report them and stop the broadcast.
 */
#include "presentation/broadcast/encoders.h"

#include "common/thread_name.h"
#include "presentation/codec/aac.h"
#include "presentation/codec/h264.h"
#include "presentation/color/convert.h"
#include "presentation/mp4/startup.h"

#include <algorithm>
#include <chrono>

namespace telvo::presentation::broadcast {

namespace {

// Bounds how long a thread with no input goes without looking at the stop flag.
constexpr std::chrono::milliseconds kInputWait{200};

// Offers one unit without waiting; false when it found no room.
bool offer(const common::Sender<EncodedMedia>& media, EncodedMedia entry) {
  return media.try_send(std::move(entry)) == common::TrySend::Ok;
}

}  // namespace

// Only the width decides: 2560x1440 stays as it is, while 3840x2160 becomes 1920x1080.
BroadcastSize broadcast_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kMaxUnscaledWidth) return {width, height};
  return {color::half_even(width), color::half_even(height)};
}

std::uint32_t video_bitrate(BroadcastSize size, std::uint32_t fps) {
  // The product is taken in double, so large pictures cannot overflow 32 bits. 1280x720 at 30 fps
  // gives 1382400; 1920x1080 at 30 gives 3110400 and is cut to 3000000.
  const double rate = static_cast<double>(size.width) * size.height * fps * 0.05;
  return static_cast<std::uint32_t>(std::clamp(rate, double{kMinVideoBitrate}, double{kMaxVideoBitrate}));
}

MediaEncoders platform_encoders() {
  MediaEncoders encoders;
  encoders.create_video = [](std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                             std::uint32_t bitrate) -> common::Result<MediaEncoders::EncodeVideo> {
    auto encoder = codec::create_h264_encoder(width, height, fps, bitrate);
    if (!encoder) return std::unexpected(encoder.error());
    // std::function needs a callable that can be copied, so the encoder sits behind a shared
    // pointer and all copies of the function drive the same one.
    auto held = std::make_shared<codec::H264Encoder>(std::move(*encoder));
    return [held](std::span<const std::uint8_t> nv12, std::int64_t time, bool force_key) {
      return codec::encode_h264(*held, nv12, time, force_key);
    };
  };
  encoders.create_audio = [](std::uint32_t byte_rate) -> common::Result<MediaEncoders::Audio> {
    auto encoder = codec::create_aac_encoder(byte_rate);
    if (!encoder) return std::unexpected(encoder.error());
    auto held = std::make_shared<codec::AacEncoder>(std::move(*encoder));
    return MediaEncoders::Audio{held->configuration(), [held](std::span<const std::uint8_t> pcm, std::int64_t time) {
                                  return codec::encode_aac(*held, pcm, time);
                                }};
  };
  return encoders;
}

common::Result<void> encode_video(VideoInputs& in) {
  if (auto started = mp4::start_media_foundation(); !started) return started;
  auto encode = in.encoders.create_video(in.size.width, in.size.height, in.fps, in.bitrate);
  if (!encode) return std::unexpected(encode.error());
  std::vector<std::uint8_t> scaled;
  std::vector<std::uint8_t> nv12;
  while (!in.flags->stop.load()) {
    auto picture = in.pictures.recv_for(kInputWait);
    // No picture means either that the wait ran out or that the channel closed; only the second
    // ends the loop, and it counts as success.
    if (!picture) {
      if (in.pictures.is_closed()) break;
      continue;
    }
    if (!picture->pixels) continue;
    std::span<const std::uint8_t> source(*picture->pixels);
    std::size_t stride = picture->stride;
    if (picture->width > in.size.width) {
      // A picture that does not fit its stated size is skipped.
      if (!color::scale_bgra(source, stride, picture->width, picture->height, scaled)) continue;
      source = scaled;
      stride = std::size_t{4} * in.size.width;
    }
    if (!color::bgra_to_nv12(source, stride, in.size.width, in.size.height, nv12)) continue;
    // Taken and cleared in one step, so a request that arrives during encoding is kept for the
    // next picture. It comes after the skips above, so a skipped picture does not use up a
    // request.
    const bool force_key = in.flags->key_frame_request.exchange(false);
    auto units = (*encode)(nv12, picture->time, force_key);
    if (!units) return std::unexpected(units.error());
    for (auto& unit : *units) {
      EncodedMedia entry{std::move(unit.data), static_cast<std::uint64_t>(unit.time), unit.key, MediaKind::Video};
      // Later pictures may build on the dropped unit, so the stream needs a fresh key frame to
      // recover.
      if (!offer(in.media, std::move(entry))) in.flags->key_frame_request.store(true);
    }
  }
  return {};
}

common::Result<void> encode_audio(AudioInputs& in) {
  if (auto started = mp4::start_media_foundation(); !started) return started;
  auto encoder = in.encoders.create_audio(kBroadcastSoundByteRate);
  if (!encoder) return std::unexpected(encoder.error());
  // The configuration must be in place before the key frame is requested: serve_media reads the
  // slot when it sends a video key frame, so the frame asked for here carries the sound setup with
  // it.
  in.config->set(encoder->configuration);
  in.flags->key_frame_request.store(true);
  while (!in.flags->stop.load()) {
    auto block = in.sound.recv_for(kInputWait);
    if (!block) {
      if (in.sound.is_closed()) break;
      continue;
    }
    auto units = encoder->encode(block->pcm, block->time);
    if (!units) return std::unexpected(units.error());
    // A dropped sound unit is just a gap and asks for nothing.
    for (auto& unit : *units) {
      (void)offer(in.media, EncodedMedia{std::move(unit.data), static_cast<std::uint64_t>(unit.time), false,
                                         MediaKind::Audio});
    }
  }
  return {};
}

void video_thread(VideoInputs in) {
  common::set_current_thread_name("video-encoder");
  if (auto done = encode_video(in); !done) {
    (void)in.events.try_send(ErrorEvent{"Video encoding stopped: " + done.error().chain_text()});
    in.flags->stop.store(true);
  }
}

void audio_thread(AudioInputs in) {
  common::set_current_thread_name("audio-encoder");
  if (auto done = encode_audio(in); !done) {
    (void)in.events.try_send(ErrorEvent{"Audio encoding stopped: " + done.error().chain_text()});
    // The flag is shared, so a failure in sound ends the video loop too.
    in.flags->stop.store(true);
  }
}

}  // namespace telvo::presentation::broadcast
