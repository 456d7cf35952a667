// The drawing overlay over the stage: presenters draw with a pen or a
// highlighter or point with a laser; clicks on other programs show ripples.
// The overlay runs on its own thread "annotate"; the presentation drives it
// through the tool and Clear, and dropping the handle stops it.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "common/error.h"
#include "presentation/annotate/canvas.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::annotate {

inline constexpr const char* kOverlayClass = "OvraTelvoDrawing";
inline constexpr const char* kOverlayTitle = "Drawing";
inline constexpr const char* kPaletteClass = "OvraTelvoDrawingPalette";
inline constexpr const char* kPaletteTitle = "Drawing tools";

// What the handle shares with the overlay thread.
struct OverlayFlags {
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false};
  std::atomic<bool> stop{false};
  // The tool the thread works with now (-1 before its first pass).
  std::atomic<int> applied{-1};
};

class DrawingOverlay {
public:
  DrawingOverlay() = default;
  ~DrawingOverlay();
  DrawingOverlay(DrawingOverlay&&) noexcept = default;
  DrawingOverlay& operator=(DrawingOverlay&&) = delete;

  // Take effect within one 16 ms tick.
  void set_tool(DrawingTool tool);
  void clear();
  // The tool the overlay applied last; -1 before it started or after it
  // stopped on an error.
  int applied_tool() const;

private:
  friend DrawingOverlay start_overlay(const stage::StageRect&, bool);
  std::shared_ptr<OverlayFlags> flags_;
  std::thread thread_;
};

// Starts the overlay for `stage`; the palette of tools is shown under the
// stage's top edge while a tool is selected when `show_palette` is set. A
// thread that cannot start leaves a handle without effect.
DrawingOverlay start_overlay(const stage::StageRect& stage, bool show_palette);

// The thread's body: an error when the windows cannot be made.
common::Result<void> run_overlay(const stage::StageRect& stage, bool show_palette, OverlayFlags& flags);

}  // namespace telvo::presentation::annotate
