// What a Recorder handle owns, and the bodies of its threads.
#pragma once

#include "presentation/recorder/checks.h"
#include "presentation/recorder/frame_pool.h"
#include "presentation/recorder/recorder.h"
#include "presentation/recorder/shared.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::presentation::recorder {

// What the writer thread leaves behind; read after it is joined.
struct WriterOutcome {
  std::optional<common::Error> error;
  bool crashed = false;
};

struct RecorderState {
  std::optional<BroadcastLink> broadcast;
  std::optional<std::filesystem::path> path;
  stage::StageRect stage;
  std::uint32_t fps = 30;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool draw_cursor = true;

  std::unique_ptr<audio::AudioSource> system_audio;
  audio::AudioSourceKind system_kind = audio::AudioSourceKind::SystemAudio;
  std::unique_ptr<audio::AudioSource> microphone;
  std::shared_ptr<audio::SourceBuffer> voices;
  std::uint32_t audio_tracks = 0;

  // "screen", "mixer", "disk-watch".
  std::vector<std::thread> workers;
  std::vector<std::string> worker_names;
  std::thread writer;
  std::shared_ptr<WriterOutcome> writer_outcome;
  std::thread camera_window;
  std::shared_ptr<camera::CameraWindowFlags> camera_flags;

  std::shared_ptr<RecorderShared> shared;
  std::shared_ptr<FramePool> pool;
  RecorderSeams seams;
  std::optional<RecorderStatus> final_status;

  // The state behind a handle, for the recorder's sources and tests.
  static RecorderState& of(Recorder& recorder) { return *recorder.state_; }
  static const RecorderState& of(const Recorder& recorder) { return *recorder.state_; }
};

void run_screen(RecorderState& state);
void run_mixer(RecorderState& state);
void run_disk_watch(std::shared_ptr<RecorderShared> shared, FreeSpace space, std::filesystem::path folder);

struct WriterStart {
  std::shared_ptr<RecorderShared> shared;
  std::shared_ptr<WriterChannel> channel;
  mp4::Mp4Options options;
  std::int64_t origin = 0;
  std::chrono::seconds max_sound_gap{10};
  std::function<common::Result<std::unique_ptr<MediaSink>>(const mp4::Mp4Options&)> create_sink;
  std::shared_ptr<WriterOutcome> outcome;
};
// The writer thread's body; `reply` gets the writer's creation result.
void run_writer(WriterStart start, std::function<void(common::Result<void>)> reply);

}  // namespace telvo::presentation::recorder
