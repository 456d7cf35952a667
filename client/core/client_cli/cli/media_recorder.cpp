#include "client_cli/cli/media_recorder.h"

namespace telvo::main {

namespace p = presentation;

p::recorder::RecorderStatus MediaRecorder::status() {
  std::lock_guard lock(mutex);
  return p::recorder::status(recorder);
}

p::recorder::RecorderStatus MediaRecorder::stop() {
  std::lock_guard lock(mutex);
  return p::recorder::stop(recorder);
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
