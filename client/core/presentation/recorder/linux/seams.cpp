// The real screen, file writer and camera window behind the recorder's
// seams.
#include "presentation/recorder/seams.h"

#include "presentation/camera/preview.h"
#include "presentation/recorder/types.h"

#include <filesystem>

namespace telvo::presentation::recorder {
namespace {

// Holds the grab for its whole life and releases it in the destructor, so the recorder ends a grab
// just by dropping its FrameSource.
class StageFrameSource final : public FrameSource {
public:
  explicit StageFrameSource(stage::StageGrab grab) : grab_(std::move(grab)) {}
  ~StageFrameSource() override { stage::release_grab(grab_); }
  std::uint32_t width() const override { return grab_.width; }
  std::uint32_t height() const override { return grab_.height; }
  common::Result<std::span<const std::uint8_t>> grab() override { return stage::grab(grab_); }

private:
  stage::StageGrab grab_;
};

// Passes each call on to the MP4 writer it owns. finish() empties writer_ and both write methods
// use it without a check, so no write may follow finish().
class Mp4Sink final : public MediaSink {
public:
  explicit Mp4Sink(mp4::Mp4Writer writer) : writer_(std::move(writer)) {}
  common::Result<void> write_video(std::span<const std::uint8_t> bgra, std::size_t stride, std::int64_t time,
                                   std::int64_t duration) override {
    return mp4::write_video(*writer_, bgra, stride, time, duration);
  }
  common::Result<void> write_audio(std::uint32_t track, std::span<const std::uint8_t> pcm,
                                   std::int64_t time) override {
    return mp4::write_audio(*writer_, track, pcm, time);
  }
  common::Result<void> finish() override {
    // A second finish() finds no writer and reports success; only the first call's result tells
    // how the file ended.
    if (!writer_) return {};
    // The writer is moved out and the member cleared before finish_writer runs, so a finish that
    // fails is not tried again on the same writer.
    mp4::Mp4Writer writer = std::move(*writer_);
    writer_.reset();
    return mp4::finish_writer(std::move(writer));
  }

private:
  std::optional<mp4::Mp4Writer> writer_;
};

}  // namespace

common::Result<std::unique_ptr<FrameSource>> open_stage_grab(const stage::StageRect& rect, bool draw_cursor) {
  auto grab = stage::create_grab(rect);
  if (!grab) return std::unexpected(grab.error());
  // create_grab takes only the rectangle, so the cursor choice must be set here, before the grab
  // moves into its source.
  grab->draw_cursor = draw_cursor;
  return std::make_unique<StageFrameSource>(std::move(*grab));
}

common::Result<std::unique_ptr<MediaSink>> create_mp4_sink(const mp4::Mp4Options& options) {
  auto writer = mp4::create_writer(options);
  if (!writer) {
    // Only a failure after the writer made the file leaves a file of ours:
    // anything earlier (an existing file among them) belongs to someone else.
    if (writer.error().message() == "Start writing MP4") {
      std::error_code ec;
      // With the error_code form a failed removal does not throw, and the caller still gets the
      // writer's own error.
      std::filesystem::remove(options.path, ec);
    }
    return std::unexpected(writer.error());
  }
  return std::make_unique<Mp4Sink>(std::move(*writer));
}

// The caller owns the returned thread and must join it, after setting stop in the same
// camera.window flags that are passed on here.
std::expected<std::thread, common::Error> start_camera_window(const CameraOptions& camera,
                                                              const stage::StageRect& stage) {
  return camera::start_camera_window(camera.choice, camera.corner, stage, camera.window);
}

}  // namespace telvo::presentation::recorder
