/*
 * Decodes a watched stream on one thread, H.264 into BGRA pictures of the shown size and AAC into
 * float samples. run_decoder takes items off the channel and gives them to Decoder::handle; a
 * configuration makes the decoders, and media without a matching decoder is dropped. Pictures and
 * sound go to the playout and to the recorder. A failed configuration ends the loop, while a frame
 * that cannot be decoded is skipped. decoder_thread turns a failure into an event and an error
 * state.
 */
#include "presentation/watch/decoder.h"

#include "common/thread_name.h"
#include "presentation/color/convert.h"
#include "presentation/crypto/base64.h"
#include "presentation/mp4/startup.h"
#include "presentation/speakers/speakers.h"
#include "presentation/watch/playout.h"

#include <chrono>
#include <string>
#include <utility>

namespace telvo::presentation::watch {

common::Result<void> Decoder::handle(DecoderInput item) {
  // Only a configuration can fail the whole run; the video and audio handlers deal with their own
  // errors.
  if (auto* config = std::get_if<ConfigInput>(&item)) return on_config(config->config);
  if (auto* video = std::get_if<VideoInput>(&item)) on_video(*video);
  if (auto* audio = std::get_if<AudioInput>(&item)) on_audio(*audio);
  return {};
}

std::string too_large_message(std::uint32_t width, std::uint32_t height) {
  return "The presented picture of " + std::to_string(width) + " \u00d7 " + std::to_string(height) +
         " pixels is too large to show (at most " + std::to_string(codec::kMaxPictureSide) + " \u00d7 " +
         std::to_string(codec::kMaxPictureSide) + ")";
}

void Decoder::refuse(std::uint32_t width, std::uint32_t height) {
  video_.reset();
  // The message goes out once for a run of refusals: exchange sets the flag and tells whether it
  // was set before. A picture of allowed size clears it in on_video.
  if (!std::exchange(refused_, true) && report_) report_(too_large_message(width, height));
}

common::Result<void> Decoder::on_config(const hub_client::StreamConfig& config) {
  if (config.width > codec::kMaxPictureSide || config.height > codec::kMaxPictureSide) {
    refuse(config.width, config.height);
  } else if (!video_ || !last_ || last_->width != config.width || last_->height != config.height) {
    // Reached for the first configuration, after a refusal or on a new size. An unchanged size
    // keeps the decoder and its reference pictures, so the video goes on without waiting for a key
    // frame.
    video_.reset();
    auto decoder = codec::create_h264_decoder();
    if (!decoder) return std::unexpected(decoder.error());
    video_.emplace(std::move(*decoder));
    ++video_made_;
    // A new decoder has no reference pictures, so it can only begin at a key frame.
    waiting_for_key_ = true;
  }
  if (!config.audio) {
    sound_.reset();
  } else if (!last_ || !last_->audio || *last_->audio != *config.audio) {
    // The old decoder goes first, so sound in the new format can never reach it if a step below
    // fails.
    sound_.reset();
    auto bytes = crypto::decode_base64(*config.audio);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoder = codec::create_aac_decoder(*bytes);
    if (!decoder) return std::unexpected(decoder.error());
    sound_.emplace(std::move(*decoder));
    ++sound_made_;
  }
  // Stored only when everything above succeeded, and for a refused size too; the empty video_ then
  // makes the next allowed configuration build a decoder.
  last_ = config;
  return {};
}

void Decoder::on_video(const VideoInput& video) {
  if (!video_) return;
  if (waiting_for_key_ && !video.key) return;
  auto pictures = codec::decode_h264(*video_, video.data, video.time);
  if (!pictures) {
    // Later frames may refer to the one that failed, so they are skipped up to the next key frame.
    waiting_for_key_ = true;
    return;
  }
  waiting_for_key_ = false;
  for (auto& picture : *pictures) {
    // The stream may declare another size than its configuration.
    if (picture.width > codec::kMaxPictureSide || picture.height > codec::kMaxPictureSide) {
      refuse(picture.width, picture.height);
      // refuse() has destroyed the decoder, so the loop must not go on to recycle_picture with it.
      return;
    }
    refused_ = false;
    on_picture(picture);
    // The buffer goes back to the decoder only after on_picture has finished reading it.
    codec::recycle_picture(*video_, std::move(picture));
  }
}

void Decoder::on_picture(codec::DecodedPicture& picture) {
  const std::uint32_t width = last_->width;
  const std::uint32_t height = last_->height;
  // A decoded picture may be larger than configured, because H.264 codes whole blocks of 16: 1080
  // rows can arrive as 1088. The surplus is cut off in the conversion; a smaller picture is
  // dropped.
  if (width == 0 || height == 0 || picture.width < width || picture.height < height) return;
  // Straight from the decoder's buffer: its rows have the stride of its
  // width, and its chroma follows all its luma rows.
  const std::span<const std::uint8_t> nv12 = picture.data;
  const auto [shown_width, shown_height] = shown_size(media_, width, height);
  const bool full_size = shown_width == width && shown_height == height;
  const bool recording = recorder_.wants_pictures();
  WatchPicture out{media_.pictures.take_buffer(), picture.time, shown_width, shown_height};
  // The whole picture is converted only when it is shown at full size or recorded. Otherwise the
  // rows go straight to the resizer, and the swap with an empty vector frees the memory of
  // pixels_, which clear() would keep.
  if (full_size || recording) {
    // At full size the conversion writes right into the outgoing buffer and saves a copy; else
    // pixels_ holds the picture for the recorder and the resizer.
    std::vector<std::uint32_t>& full = full_size ? out.pixels : pixels_;
    if (!color::nv12_to_bgra(nv12, picture.width, picture.height, width, height, full)) return;
    // The recorder gets the unscaled picture, and before the resize, so a failed resize costs the
    // recording nothing.
    if (recording) recorder_.on_picture(full, picture.time, width, height, last_->fps, last_->audio.has_value());
    if (!full_size && !resizer_.resize(full, width, height, shown_width, shown_height, out.pixels)) return;
  } else {
    // Converted a few rows at a time as the resizer takes them.
    std::vector<std::uint32_t>().swap(pixels_);
    auto row = [&](std::uint32_t y, std::uint32_t* pixels) {
      return color::nv12_row_to_bgra(nv12, picture.width, picture.height, width, height, y, pixels);
    };
    if (!resizer_.resize_rows(row, width, height, shown_width, shown_height, out.pixels)) return;
  }
  queue_picture(media_, std::move(out));
}

void Decoder::on_audio(const AudioInput& audio) {
  if (!sound_) return;
  auto chunks = codec::decode_aac(*sound_, audio.data, audio.time);
  // A bad frame costs only its own sound; unlike video there is no key frame to wait for.
  if (!chunks) return;
  for (auto& chunk : *chunks) {
    recorder_.on_sound(chunk.data, chunk.time);
    media_.sound.push({chunk.time, speakers::pcm16_to_float(chunk.data)});
  }
}

common::Result<void> run_decoder(common::Receiver<DecoderInput>& inputs, WatchMedia& media,
                                 std::function<void(std::string message)> report) {
  // Media Foundation has to be started before any of its decoders is made.
  if (auto started = mp4::start_media_foundation(); !started) return started;
  Decoder decoder(media, std::move(report));
  common::Result<void> outcome;
  while (!media.stop.load()) {
    // exchange takes the request and clears it in one step, so a request made meanwhile is not
    // lost.
    if (media.stop_recording.exchange(false)) decoder.recorder().finish();
    // The time limit lets the loop look at both flags about every 200 ms even when nothing
    // arrives.
    auto item = inputs.recv_for(std::chrono::milliseconds(200));
    if (!item) {
      // No item means either a timeout or a closed channel; only the latter ends the loop, and
      // without an error.
      if (inputs.is_closed()) break;
      continue;
    }
    if (auto handled = decoder.handle(std::move(*item)); !handled) {
      outcome = std::unexpected(handled.error());
      break;
    }
  }
  // Runs after each way out of the loop, also after an error, so a recording in progress is
  // finished.
  decoder.recorder().finish();
  return outcome;
}

void decoder_thread(common::Receiver<DecoderInput> inputs, std::shared_ptr<WatchMedia> media,
                    common::Sender<WatchEvent> events, std::shared_ptr<WatchState> state) {
  common::set_current_thread_name("watch-decoder");
  auto outcome = run_decoder(inputs, *media, [&events](std::string message) { events.send(ErrorEvent{std::move(message)}); });
  if (outcome) return;
  const std::string text = "Cannot decode the presentation: " + outcome.error().chain_text();
  events.send(ErrorEvent{text});
  std::lock_guard lock(state->mutex);
  // A state that is already final stays as it is; the error then shows only in the event sent
  // above.
  if (is_terminal_state(state->data.state)) return;
  state->data.state = "error";
  state->data.error_text = text;
}

}  // namespace telvo::presentation::watch
