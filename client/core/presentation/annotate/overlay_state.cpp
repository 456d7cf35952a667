/*
 * Turns pointer events into ink, trail points and ripples, and composes them over one another for
 * a given moment. Ink is permanent and lives in its own layer, while trail and ripples are
 * recomputed from their age at each composition. Events only grow dirty_ or the two queues;
 * compose() then redraws the union of that and the old and new animation areas. Times come from
 * the caller and are expected not to run backwards.
 */
#include "presentation/annotate/overlay_state.h"

#include <cmath>

namespace telvo::presentation::annotate {

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TrailDisc {
  int radius;
  std::uint32_t alpha;
};

// The disc of a trail point, or none when it is too old.
std::optional<TrailDisc> trail_disc(const TrailPoint& p, bool newest, Clock::time_point now) {
  const auto age = now - p.time;
  // Age is tested before `newest`, so the disc under a resting pointer disappears too. At 300 ms
  // an older point has w = 0.5, which gives radius 5 and alpha 100.
  if (age > kTrailLife) return std::nullopt;
  if (newest) return TrailDisc{9, 230};
  const double w = 1.0 - seconds(age) / 0.6;
  return TrailDisc{static_cast<int>(4 * w + 3), static_cast<std::uint32_t>(200 * w)};
}

// The two rings of a ripple: progress 0..1 or none.
std::optional<double> ring_progress(const Ripple& r, int ring, Clock::time_point now) {
  // The second ring starts 0.3 s after the first and each lasts 0.8 s. At 0.4 s the first is at
  // 0.5 and the second at 0.125; both are over at 1.1 s.
  const double p = (seconds(now - r.time) - 0.3 * ring) / 0.8;
  if (p < 0 || p >= 1) return std::nullopt;
  return p;
}

}  // namespace

OverlayState::OverlayState(int width, int height) : ink_(width, height), composed_(width, height) {}

bool OverlayState::set_tool(DrawingTool tool) {
  // An unset tool_ equals no tool, so even a first None gets past this test.
  if (tool_ == tool) return false;
  tool_ = tool;
  if (tool != DrawingTool::Laser) trail_.clear();
  // Ends the stroke, so a button held across the change does not join the new tool's first point
  // to the old last_.
  pen_down_ = false;
  dirty_ = ink_.bounds();
  return true;
}

void OverlayState::clear() {
  ink_.clear();
  ink_empty_ = true;
  dirty_ = ink_.bounds();
}

void OverlayState::draw_segment(Point from, Point to, DrawingTool tool) {
  if (tool != DrawingTool::Pen && tool != DrawingTool::Highlighter) return;
  const bool pen = tool == DrawingTool::Pen;
  const int r = pen ? kPenRadius : kHighlighterRadius;
  const std::uint32_t colour = pen ? kPenColour : kHighlighterColour;
  for (const Point& c : segment_centres(from, to)) {
    ink_.stamp_disc(c, r, colour, ink_.bounds());
    // The right and bottom edges are exclusive, hence the + 1: radius 3 at (50, 50) covers 47 up
    // to but not including 54.
    dirty_ = unite(dirty_, {c.x - r, c.y - r, c.x + r + 1, c.y + r + 1});
  }
  ink_empty_ = false;
}

void OverlayState::add_ripple(Point at, Clock::time_point now) {
  ripples_.push_back({at, now});
  while (ripples_.size() > kMaxRipples) ripples_.pop_front();
}

void OverlayState::on_mouse(MouseKind kind, Point at, bool left_held, Clock::time_point now) {
  const DrawingTool t = tool();
  if (t == DrawingTool::Laser) {
    if (kind == MouseKind::Down) add_ripple(at, now);
    trail_.push_back({at, now});
    while (trail_.size() > kMaxTrail) trail_.pop_front();
    return;
  }
  if (t != DrawingTool::Pen && t != DrawingTool::Highlighter) return;
  switch (kind) {
    case MouseKind::Down:
      draw_segment(at, at, t);
      pen_down_ = true;
      last_ = at;
      break;
    case MouseKind::Move:
      if (!left_held) break;
      if (pen_down_) draw_segment(last_, at, t);
      // A stroke entered with the button already held starts here.
      pen_down_ = true;
      last_ = at;
      break;
    case MouseKind::Up:
      pen_down_ = false;
      break;
  }
}

void OverlayState::on_foreign_click(Point at, Clock::time_point now) {
  if (tool() != DrawingTool::None) return;
  if (at.x < 0 || at.y < 0 || at.x >= ink_.width() || at.y >= ink_.height()) return;
  add_ripple(at, now);
}

bool OverlayState::animating(Clock::time_point now) const {
  // Points are appended in time order, so if the last one is too old, the others are as well.
  if (!trail_.empty() && now - trail_.back().time <= kTrailLife) return true;
  for (const Ripple& r : ripples_) {
    if (now - r.time < kRippleLife) return true;
  }
  return false;
}

Rect OverlayState::animation_bounds(Clock::time_point now) const {
  Rect out;
  for (std::size_t i = 0; i < trail_.size(); ++i) {
    if (auto disc = trail_disc(trail_[i], i + 1 == trail_.size(), now)) {
      const Point c = trail_[i].at;
      out = unite(out, {c.x - disc->radius, c.y - disc->radius, c.x + disc->radius + 1, c.y + disc->radius + 1});
    }
  }
  for (const Ripple& r : ripples_) {
    for (int ring = 0; ring < 2; ++ring) {
      if (auto p = ring_progress(r, ring, now)) {
        // The margin of 2 leaves room for the ring's thickness around its radius: at progress 0.5
        // the radius is 45 and the reach 47.
        const int reach = static_cast<int>(std::ceil(10 + 70 * *p + 2));
        out = unite(out, {r.at.x - reach, r.at.y - reach, r.at.x + reach + 1, r.at.y + reach + 1});
      }
    }
  }
  return out;
}

void OverlayState::draw_animation(Clock::time_point now, const Rect& clip) {
  for (std::size_t i = 0; i < trail_.size(); ++i) {
    if (auto disc = trail_disc(trail_[i], i + 1 == trail_.size(), now)) {
      composed_.stamp_disc(trail_[i].at, disc->radius, laser_colour(disc->alpha), clip);
    }
  }
  for (const Ripple& r : ripples_) {
    for (int ring = 0; ring < 2; ++ring) {
      if (auto p = ring_progress(r, ring, now)) {
        composed_.stamp_ring(r.at, 10 + 70 * *p, laser_colour(static_cast<std::uint32_t>((1 - *p) * 230)), clip);
      }
    }
  }
}

Rect OverlayState::compose(Clock::time_point now) {
  std::erase_if(ripples_, [&](const Ripple& r) { return now - r.time >= kRippleLife; });
  const Rect animation = animation_bounds(now);
  // last_animation_ is included so that discs and rings drawn last time are wiped where they no
  // longer belong.
  Rect area = unite(unite(dirty_, last_animation_), animation);
  area = {std::max(area.x0, 0), std::max(area.y0, 0), std::min(area.x1, ink_.width()),
          std::min(area.y1, ink_.height())};
  if (!area.empty()) {
    // Copying the ink first removes the previous animation; drawing it over the old pixels would
    // leave trails of stale discs.
    composed_.copy_from(ink_, area);
    draw_animation(now, area);
  }
  // Kept even when no new event follows: a non-empty rectangle keeps dirty() true until a
  // composition without animation has run.
  last_animation_ = animation;
  dirty_ = {};
  return area.empty() ? Rect{} : area;
}

}  // namespace telvo::presentation::annotate
