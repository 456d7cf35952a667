// The recorder as the presenter's windows see it on the window thread.
// Its hand-over step, which the window loop takes right before each status
// refresh, carries the windows' tool and clear across to the overlay. Its
// status only reads.
//
//   WindowRecorder windows_recorder(recorder, setup.overlay);
//   shared.recorder = &windows_recorder;
//   shared.tool = &windows_recorder.tool;
#pragma once

#include "client_cli/presentation_ui/presenter_loop.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace telvo::presentation::annotate {
class DrawingOverlay;
}

namespace telvo::main {

class WindowRecorder final : public presentation_ui::RecorderControl {
public:
  // `inner` outlives this; `overlay` may be none.
  WindowRecorder(presentation_ui::RecorderControl& inner, std::shared_ptr<presentation::annotate::DrawingOverlay> overlay);
  void carry() override;
  presentation::recorder::RecorderStatus status() override { return inner_.status(); }
  void control(int code, bool value) override { inner_.control(code, value); }
  bool is_stopping() override { return inner_.is_stopping(); }
  presentation::recorder::RecorderStatus stop() override { return inner_.stop(); }
  common::Result<void> start_file(const std::filesystem::path& path) override { return inner_.start_file(path); }

  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false};

private:
  presentation_ui::RecorderControl& inner_;
  std::shared_ptr<presentation::annotate::DrawingOverlay> overlay_;
  std::uint8_t applied_tool_ = 0;
};

}  // namespace telvo::main
