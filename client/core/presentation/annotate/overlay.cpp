/*
 * Runs the drawing overlay on its own thread and steers it only through atomics in an OverlayFlags
 * block that the handle and the thread's lambda own together. The setters leave a request there,
 * and applied_tool() reads back what was reported.
 */
#include "presentation/annotate/overlay.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "common/thread_name.h"

namespace telvo::presentation::annotate {

DrawingOverlay::~DrawingOverlay() {
  // Stop must be set before the join, which would otherwise wait for a thread never told to end. A
  // moved-from handle holds neither flags nor a thread.
  if (flags_) flags_->stop = true;
  if (thread_.joinable()) thread_.join();
}

void DrawingOverlay::set_tool(DrawingTool tool) {
  if (flags_) flags_->tool = static_cast<std::uint8_t>(tool);
}

void DrawingOverlay::clear() {
  if (flags_) flags_->clear = true;
}

int DrawingOverlay::applied_tool() const { return flags_ ? flags_->applied.load() : -1; }

DrawingOverlay start_overlay(const stage::StageRect& stage, bool show_palette) {
  DrawingOverlay overlay;
  overlay.flags_ = std::make_shared<OverlayFlags>();
  try {
    overlay.thread_ = std::thread([stage, show_palette, flags = overlay.flags_] {
      common::set_current_thread_name("annotate");
      auto result = run_overlay(stage, show_palette, *flags);
      if (!result) {
        flags->applied = -1;
        spdlog::warn("Drawing overlay stopped: {}", result.error().chain_text());
      }
    });
  } catch (const std::system_error&) {
    // The presentation goes on without drawing.
  }
  return overlay;
}

}  // namespace telvo::presentation::annotate
