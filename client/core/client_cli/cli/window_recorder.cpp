#include "client_cli/cli/window_recorder.h"

#include "presentation/annotate/canvas.h"
#include "presentation/annotate/overlay.h"

namespace telvo::main {

namespace p = presentation;

WindowRecorder::WindowRecorder(presentation_ui::RecorderControl& inner,
                               std::shared_ptr<p::annotate::DrawingOverlay> overlay)
    : inner_(inner), overlay_(std::move(overlay)) {}

void WindowRecorder::carry() {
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
