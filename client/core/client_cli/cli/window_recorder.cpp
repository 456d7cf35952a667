#include "client_cli/cli/window_recorder.h"

#include "presentation/annotate/canvas.h"
#include "presentation/annotate/overlay.h"

#include <mutex>

namespace telvo::main {

namespace p = presentation;

WindowRecorder::WindowRecorder(presentation_ui::RecorderControl& inner, p::PendingRecording* pending,
                               std::shared_ptr<p::annotate::DrawingOverlay> overlay)
    : inner_(inner), child_pending_(pending), overlay_(std::move(overlay)) {
  if (pending) pending_.next_path = [pending] { return pending->next_path(); };
}

void WindowRecorder::carry() {
  if (child_pending_) {
    if (child_pending_->start_requested.exchange(false)) pending_.start_requested.store(true);
    std::lock_guard lock(pending_.mutex);
    if (pending_.result) {
      if (*pending_.result) {
        child_pending_->store(p::PendingRecording::Started{**pending_.result});
      } else {
        child_pending_->store(p::PendingRecording::Failed{pending_.result->error()});
      }
      pending_.result.reset();
    }
  }
  if (overlay_) {
    const std::uint8_t t = tool.load();
    if (t != applied_tool_) {
      applied_tool_ = t;
      overlay_->set_tool(p::annotate::tool_from_value(t));
    }
    if (clear.exchange(false)) overlay_->clear();
  }
  inner_.carry();
}

}  // namespace telvo::main
