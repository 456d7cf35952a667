// What the overlay draws, apart from any window: the tool, pen strokes into
// the ink layer, the laser trail, ripples for clicks, and the composition of
// only what changed since the last one.
#pragma once

#include <optional>

#include "presentation/annotate/canvas.h"

namespace telvo::presentation::annotate {

enum class MouseKind { Move, Down, Up };

class OverlayState {
public:
  OverlayState(int width, int height);

  // A new tool: the laser trail is emptied for any tool but the laser and
  // everything is redrawn. False (and nothing happens) when the tool is the
  // one already set; the first call always counts.
  bool set_tool(DrawingTool tool);
  DrawingTool tool() const { return tool_.value_or(DrawingTool::None); }

  // Empties the ink; the tool stays.
  void clear();

  // The overlay's own pointer, in stage coordinates.
  void on_mouse(MouseKind kind, Point at, bool left_held, Clock::time_point now);
  // A click on another program, in stage coordinates: a ripple while the
  // tool is None and the point is on the stage.
  void on_foreign_click(Point at, Clock::time_point now);

  // The newest trail point is at most 600 ms old, or a ripple is younger
  // than 1.1 s.
  bool animating(Clock::time_point now) const;
  // Something changed, or the last composition still shows animation that
  // has to be taken away.
  bool dirty() const { return !dirty_.empty() || !last_animation_.empty(); }
  bool ink_empty() const { return ink_empty_; }

  // Brings the composed layer up to date: the ink, then the trail and the
  // ripples, redrawn only inside what changed since the last composition.
  // The rectangle that changed (empty when nothing did).
  Rect compose(Clock::time_point now);

  const Layer& ink() const { return ink_; }
  const Layer& composed() const { return composed_; }
  const std::deque<TrailPoint>& trail() const { return trail_; }
  const std::deque<Ripple>& ripples() const { return ripples_; }

  // Stamps the tool's discs along a segment (Pen and Highlighter only).
  void draw_segment(Point from, Point to, DrawingTool tool);

private:
  void add_ripple(Point at, Clock::time_point now);
  // Where the trail and the ripples draw at `now`.
  Rect animation_bounds(Clock::time_point now) const;
  void draw_animation(Clock::time_point now, const Rect& clip);

  Layer ink_, composed_;
  std::deque<TrailPoint> trail_;
  std::deque<Ripple> ripples_;
  std::optional<DrawingTool> tool_;
  bool pen_down_ = false;
  Point last_;
  bool ink_empty_ = true;
  Rect dirty_;
  Rect last_animation_;
};

}  // namespace telvo::presentation::annotate
