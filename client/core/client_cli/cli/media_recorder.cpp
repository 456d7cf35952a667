#include "client_cli/cli/media_recorder.h"

#include <optional>

namespace telvo::main {

namespace {

namespace p = presentation;

p::RecorderStatus line_status(const p::recorder::RecorderStatus& s) {
  p::RecorderStatus out;
  out.state = s.state;
  out.path = s.path.value_or("");
  out.elapsed_ms = s.elapsed_ms;
  out.width = s.width;
  out.height = s.height;
  out.fps = s.fps;
  const auto source = [](const std::optional<p::audio::AudioSourceStatus>& a) -> std::optional<p::AudioSourceStatus> {
    if (!a) return std::nullopt;
    return p::AudioSourceStatus{a->device, a->connected, a->muted, a->level, a->problem};
  };
  out.system_audio = source(s.system_audio);
  out.microphone = source(s.microphone);
  out.dropped_frames = s.dropped_frames;
  out.error = s.error;
  out.camera_problem = s.camera_problem;
  return out;
}

}  // namespace

p::RecorderStatus MediaRecorder::status() {
  std::lock_guard lock(mutex);
  return line_status(p::recorder::status(recorder));
}

p::RecorderStatus MediaRecorder::stop() {
  std::lock_guard lock(mutex);
  return line_status(p::recorder::stop(recorder));
}

void MediaRecorder::control(int code, bool value) {
  if (code < 0 || code > 4) return;
  std::lock_guard lock(mutex);
  p::recorder::control(recorder, {static_cast<p::recorder::RecorderCommandCode>(code), value});
}

bool MediaRecorder::is_stopping() {
  std::lock_guard lock(mutex);
  return p::recorder::is_stopping(recorder);
}

common::Result<void> MediaRecorder::start_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex);
  return p::recorder::start_file(recorder, path);
}

}  // namespace telvo::main
