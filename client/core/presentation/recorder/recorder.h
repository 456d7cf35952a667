// The presenter's media engine: grabs the stage at a fixed frame rate,
// mixes system sound and microphone every 20 ms, and feeds both to the live
// broadcast and/or an MP4 file written on a thread of its own. It keeps a
// pausable clock, counts dropped frames, watches the recording drive's free
// space, shows the presenter's camera and stops everything in order.
//
//   auto rec = recorder::start({.output = "/home/me/Videos/talk.mp4",
//                               .stage = {0, 0, 1920, 1080}, .fps = 30,
//                               .system_sound = true});
//   recorder::control(*rec, {RecorderCommandCode::Pause});
//   auto s = recorder::status(*rec);        // every 250 ms
//   if (recorder::is_stopping(*rec)) recorder::stop(*rec);
//
// Threads: "screen", "mixer" (only with sound), "mp4-writer" and
// "disk-watch" (only while a file is written), the audio sources' and the
// camera window's.
#pragma once

#include "common/error.h"
#include "presentation/recorder/seams.h"
#include "presentation/recorder/types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace telvo::presentation::recorder {

struct RecorderOptions {
  std::optional<BroadcastLink> broadcast;
  std::optional<std::filesystem::path> output;
  std::optional<CameraOptions> camera;
  MicrophoneChoice microphone;
  stage::StageRect stage;
  // The attendees' voices, recorded into the file's full mix only.
  std::shared_ptr<audio::SourceBuffer> voices;
  std::uint32_t fps = 30;
  bool system_sound = false;
  bool separate_tracks = false;
  bool draw_cursor = true;
  RecorderSeams seams;
};

struct RecorderState;

// The handle: one owner. Dropping it stops the recorder.
class Recorder {
public:
  explicit Recorder(std::unique_ptr<RecorderState> state);
  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();

private:
  // Its sources reach the state through RecorderState::of (state.h).
  friend struct RecorderState;
  std::unique_ptr<RecorderState> state_;
};

common::Result<Recorder> start(RecorderOptions options);
// Begins writing a file while the recorder runs; "Already recording" while
// one is written (the first file's writer stays for the recorder's life).
common::Result<void> start_file(Recorder& recorder, const std::filesystem::path& path);
void control(Recorder& recorder, RecorderCommand command);
RecorderStatus status(Recorder& recorder);
bool is_stopping(const Recorder& recorder);
// Stops and joins everything; later calls give the same final status.
RecorderStatus stop(Recorder& recorder);

}  // namespace telvo::presentation::recorder
