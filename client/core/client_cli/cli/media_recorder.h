// The recorder of this build as the present-record child and its windows
// use it: one lock around the recorder.
//
//   auto started = presentation::recorder::start(std::move(options));
//   auto recorder = std::make_shared<MediaRecorder>(std::move(*started));
//   presentation::recorder::RecorderStatus now = recorder->status();
#pragma once

#include "client_cli/presentation/record_child.h"
#include "client_cli/presentation_ui/presenter_loop.h"
#include "presentation/recorder/recorder.h"

#include <mutex>

namespace telvo::main {

class MediaRecorder final : public presentation::RecorderControl, public presentation_ui::RecorderControl {
public:
  explicit MediaRecorder(presentation::recorder::Recorder r) : recorder(std::move(r)) {}
  // Nothing to hand over: the recorder keeps its own state behind the lock.
  void carry() override {}
  presentation::recorder::RecorderStatus status() override;
  presentation::recorder::RecorderStatus stop() override;
  // Codes outside 0 to 4 are dropped.
  void control(int code, bool value) override;
  bool is_stopping() override;
  common::Result<void> start_file(const std::filesystem::path& path) override;

  std::mutex mutex;
  presentation::recorder::Recorder recorder;
};

}  // namespace telvo::main
