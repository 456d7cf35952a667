// The recorder as the presenter's windows see it on the window thread.
// Its hand-over step, which the window loop takes right before each status
// refresh, carries what the windows and the child share across: a
// recording that the launcher asked for goes to the windows' slot and its
// outcome back to the child's reporter, and the tool and the clear go to
// the overlay. Its status only reads.
//
//   WindowRecorder windows_recorder(recorder, setup.pending, setup.overlay);
//   shared.recorder = &windows_recorder;
//   shared.tool = &windows_recorder.tool;
//   shared.pending = windows_recorder.pending();
#pragma once

#include "client_cli/presentation/child_threads.h"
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
  // `inner` and `pending` (none without on-demand recordings) outlive
  // this; `overlay` may be none.
  WindowRecorder(presentation_ui::RecorderControl& inner, presentation::PendingRecording* pending,
                 std::shared_ptr<presentation::annotate::DrawingOverlay> overlay);
  void carry() override;
  presentation::recorder::RecorderStatus status() override { return inner_.status(); }
  void control(int code, bool value) override { inner_.control(code, value); }
  bool is_stopping() override { return inner_.is_stopping(); }
  presentation::recorder::RecorderStatus stop() override { return inner_.stop(); }
  common::Result<void> start_file(const std::filesystem::path& path) override { return inner_.start_file(path); }

  // The windows' slot of on-demand recordings; none without the child's.
  presentation_ui::PendingRecording* pending() { return child_pending_ ? &pending_ : nullptr; }
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false};

private:
  presentation_ui::RecorderControl& inner_;
  presentation::PendingRecording* child_pending_;
  presentation_ui::PendingRecording pending_;
  std::shared_ptr<presentation::annotate::DrawingOverlay> overlay_;
  std::uint8_t applied_tool_ = 0;
};

}  // namespace telvo::main
