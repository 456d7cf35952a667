// What the recorder reaches outside itself, each behind a replaceable
// function so that tests can play the screen, the disk, the file writer,
// the camera window and the clock. Programs leave every member empty and
// get the real ones: the stage grab, statvfs, the MP4 writer, the camera
// preview window and the steady clock.
#pragma once

#include "common/error.h"
#include "presentation/mp4/writer.h"
#include "presentation/stage/stage.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

namespace telvo::presentation::recorder {

struct CameraOptions;

// A grab of the stage, used by one thread.
class FrameSource {
public:
  virtual ~FrameSource() = default;
  // The recording size: the stage rounded down to even numbers.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // BGRA pixels, stride width x 4, valid until the next grab.
  virtual common::Result<std::span<const std::uint8_t>> grab() = 0;
};

// Where the writer thread puts the recording.
class MediaSink {
public:
  virtual ~MediaSink() = default;
  virtual common::Result<void> write_video(std::span<const std::uint8_t> bgra, std::size_t stride, std::int64_t time,
                                           std::int64_t duration) = 0;
  virtual common::Result<void> write_audio(std::uint32_t track, std::span<const std::uint8_t> pcm,
                                           std::int64_t time) = 0;
  virtual common::Result<void> finish() = 0;
};

using Clock = std::chrono::steady_clock;

struct RecorderSeams {
  std::function<Clock::time_point()> now;
  // Free bytes for the file system of a folder; nullopt when unknown.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::function<common::Result<std::unique_ptr<FrameSource>>(const stage::StageRect&, bool draw_cursor)> open_grab;
  std::function<common::Result<std::unique_ptr<MediaSink>>(const mp4::Mp4Options&)> create_sink;
  std::function<std::expected<std::thread, common::Error>(const CameraOptions&, const stage::StageRect&)>
      start_camera_window;
  // Frame buffers of the recording size that may exist at once.
  std::size_t frame_buffers = 8;
  // Items the file writer's channel holds.
  std::size_t writer_queue = 256;
  // A gap in a sound track up to this long is filled with silence; a longer
  // one is left as it is.
  std::chrono::seconds max_sound_gap{10};
};

// The real ones.
common::Result<std::unique_ptr<FrameSource>> open_stage_grab(const stage::StageRect& rect, bool draw_cursor);
common::Result<std::unique_ptr<MediaSink>> create_mp4_sink(const mp4::Mp4Options& options);
std::expected<std::thread, common::Error> start_camera_window(const CameraOptions& camera,
                                                              const stage::StageRect& stage);

}  // namespace telvo::presentation::recorder
