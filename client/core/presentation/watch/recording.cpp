/*
 * Writes the watched stream to an MP4 file. The first picture after pending_path is set opens the
 * writer, pictures and sound are then timed from that picture, and a changed size, a failed video
 * write or a call of finish ends the recording. Its outcome goes back through media_.recording
 * under recording_mutex; open_ has no lock, so the methods that use it belong on one thread.
 */
#include "presentation/watch/recording.h"

#include "presentation/codec/packet.h"

#include <algorithm>

namespace telvo::presentation::watch {

RecordingSettings recording_settings(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  RecordingSettings s;
  s.width = width & ~1u;
  s.height = height & ~1u;
  s.fps = std::clamp<std::uint32_t>(fps, 1, 60);
  // 1920x1080 at 30 gives 4,354,560 bits a second; at 60 it gives 8,709,120, which is cut to
  // 8,000,000. The product is taken in 64 bits because 7680x4320 at 60 would overflow 32.
  const std::uint64_t bits = std::uint64_t{s.fps} * s.width * s.height * 7 / 100;
  s.bitrate = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bits, 1'500'000, 8'000'000));
  return s;
}

void LocalRecorder::set_error(std::string text) {
  std::lock_guard lock(media_.recording_mutex);
  media_.recording.error = std::move(text);
}

bool LocalRecorder::wants_pictures() {
  if (open_) return true;
  std::lock_guard lock(media_.pending_mutex);
  return media_.pending_path.has_value();
}

void LocalRecorder::on_picture(std::span<const std::uint32_t> pixels, std::int64_t time, std::uint32_t config_width,
                               std::uint32_t config_height, std::uint32_t fps, bool audio) {
  if (!open_) {
    std::lock_guard pending(media_.pending_mutex);
    if (!media_.pending_path) return;
    const auto path = std::move(*media_.pending_path);
    // The path is used up before the writer is created, so a failure is reported once and not
    // repeated with the next picture.
    media_.pending_path.reset();
    const auto settings = recording_settings(config_width, config_height, fps);
    auto writer = mp4::create_writer({.path = path.string(),
                                      .audio_tracks = audio ? 1u : 0u,
                                      .width = settings.width,
                                      .height = settings.height,
                                      .fps = settings.fps,
                                      .bitrate = settings.bitrate});
    std::lock_guard status(media_.recording_mutex);
    media_.recording.starting = false;
    if (!writer) {
      media_.recording.error = "Cannot record: " + writer.error().chain_text();
      media_.recording.active = false;
      return;
    }
    media_.recording.active = true;
    open_.emplace(Open{std::move(*writer), config_width, config_height, codec::frame_duration(settings.fps), audio, std::nullopt, 0});
  }
  // The configured sizes are compared, not the even ones given to the writer, so an odd size does
  // not end the recording at once.
  if (open_->width != config_width || open_->height != config_height) {
    finish();
    return;
  }
  if (!open_->start) open_->start = time;
  const std::int64_t at = time - *open_->start;
  // Times that step back are skipped: after pictures at 5000 and 5300, written at 0 and 300, one
  // at 5200 would land at 200. An equal time is still written.
  if (at < open_->last_written) return;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes());
  auto written = mp4::write_video(open_->writer, bytes, std::size_t{config_width} * 4, at, open_->duration);
  if (!written) {
    set_error("Recording stopped: " + written.error().chain_text());
    finish();
    return;
  }
  open_->last_written = at;
}

void LocalRecorder::on_sound(std::span<const std::uint8_t> pcm, std::int64_t time) {
  // The first picture sets the zero point, so sound from before it has no place in the file.
  if (!open_ || !open_->audio || !open_->start || time < *open_->start) return;
  (void)mp4::write_audio(open_->writer, 0, pcm, time - *open_->start);
}

void LocalRecorder::finish() {
  if (!open_) return;
  auto writer = std::move(open_->writer);
  open_.reset();
  auto finished = mp4::finish_writer(std::move(writer));
  // Locked only after the file is finalised, so readers of the status do not wait for that work.
  std::lock_guard lock(media_.recording_mutex);
  media_.recording.active = false;
  if (!finished) media_.recording.error = "The recording could not be finished: " + finished.error().chain_text();
}

}  // namespace telvo::presentation::watch
