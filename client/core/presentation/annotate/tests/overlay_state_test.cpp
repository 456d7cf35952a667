// The overlay's drawing rules without a window: discs along segments, the
// alpha rule between pen and highlighter, the laser trail and ripples with
// an injected clock, tools and Clear, and compositions of only what changed
// that equal a full composition.
#include "presentation/annotate/overlay_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace telvo::presentation::annotate {
namespace {

using namespace std::chrono_literals;

// A fixed moment instead of the real clock, so every age in these tests is exact.
const Clock::time_point t0 = Clock::time_point{} + 1h;

// Discs are two pixels apart and both ends are included: 20 / 2 = 10 steps make 11 centres. A
// segment of no length still gives two equal centres, so a plain click leaves a dot.
TEST(Segment, TwentyPixelsGiveElevenDiscsTwoApart) {
  const auto centres = segment_centres({10, 10}, {30, 10});
  ASSERT_EQ(centres.size(), 11u);
  for (std::size_t i = 0; i < centres.size(); ++i) EXPECT_EQ(centres[i], (Point{10 + 2 * int(i), 10}));
  EXPECT_EQ(segment_centres({5, 5}, {5, 5}), (std::vector<Point>{{5, 5}, {5, 5}}));
  EXPECT_EQ(segment_centres({0, 0}, {3, -7}).size(), 4u);  // 7 / 2 = 3 steps
  EXPECT_EQ(segment_centres({0, 0}, {3, -7}).back(), (Point{3, -7}));
}

TEST(Segment, PenStrokeCoversItsDiscsAndNothingElse) {
  OverlayState s(64, 32);
  s.draw_segment({10, 10}, {30, 10}, DrawingTool::Pen);
  // With radius 3 the stroke's left end reaches x = 7 but not 6, and its right end 33 but not 34.
  // The pair (8, 12) and (8, 13) pins the round corner.
  const struct {
    int x, y;
    std::uint32_t want;
  } pixels[] = {{10, 10, kPenColour}, {7, 10, kPenColour}, {6, 10, 0},  {33, 10, kPenColour}, {34, 10, 0},
                {20, 13, kPenColour}, {20, 14, 0},          {8, 12, kPenColour}, {8, 13, 0},  {20, 7, kPenColour}};
  for (const auto& p : pixels) EXPECT_EQ(s.ink().at(p.x, p.y), p.want) << p.x << "," << p.y;
  // Laser and None draw no ink.
  OverlayState other(64, 32);
  other.draw_segment({10, 10}, {30, 10}, DrawingTool::Laser);
  other.draw_segment({10, 10}, {30, 10}, DrawingTool::None);
  EXPECT_TRUE(other.ink().blank());
}

// Tries both orders: a highlighter drawn later leaves the pen at x = 20 alone, while a pen drawn
// later replaces the highlighter at x = 30.
TEST(Segment, PenCoversHighlighterAndHighlighterNeverCoversPen) {
  OverlayState s(64, 64);
  s.draw_segment({20, 20}, {20, 20}, DrawingTool::Pen);
  s.draw_segment({10, 20}, {40, 20}, DrawingTool::Highlighter);
  EXPECT_EQ(s.ink().at(20, 20), kPenColour);
  EXPECT_EQ(s.ink().at(30, 20), kHighlighterColour);
  s.draw_segment({30, 20}, {30, 20}, DrawingTool::Pen);
  EXPECT_EQ(s.ink().at(30, 20), kPenColour);
}

// Premultiplied means that each channel is scaled by alpha / 255, so alpha 0 gives a wholly empty
// pixel.
TEST(Laser, ColourIsGoldPremultiplied) {
  EXPECT_EQ(laser_colour(255), 0xFFFFD600u);
  EXPECT_EQ(laser_colour(230), 0xE6E6C100u);  // green 230 * 214 / 255 = 193
  EXPECT_EQ(laser_colour(0), 0u);
}

TEST(Laser, TrailKeeps120PointsAndDrawsOnlyTheLast600ms) {
  OverlayState s(400, 100);
  s.set_tool(DrawingTool::Laser);
  // Points are 10 ms and one pixel apart, so x also tells the age: the 120 kept are 180 to 299,
  // and x = 269 is 300 ms older than the newest.
  for (int i = 0; i < 300; ++i) s.on_mouse(MouseKind::Move, {i, 50}, false, t0 + i * 10ms);
  EXPECT_EQ(s.trail().size(), 120u);
  EXPECT_EQ(s.trail().front().at.x, 180);
  const auto now = t0 + 299 * 10ms;
  s.compose(now);
  // Newest: radius 9 alpha 230.
  EXPECT_EQ(s.composed().at(299, 50) >> 24, 230u);
  // Nine pixels above the centre, the outermost row of the newest disc.
  EXPECT_EQ(s.composed().at(299, 41) >> 24, 230u);
  // 300 ms old: w = 0.5, radius 5, alpha 100.
  EXPECT_EQ(s.composed().at(269, 45) >> 24, 100u);
  EXPECT_EQ(s.composed().at(269, 44), 0u);
  // Older than 600 ms: not drawn.
  EXPECT_EQ(s.composed().at(235, 50), 0u);
  EXPECT_TRUE(s.animating(now));
  // One millisecond past the limit for the newest point, and with it for the whole trail.
  EXPECT_FALSE(s.animating(now + 601ms));
  // The trail fades out: once too old, a composition takes it away.
  EXPECT_TRUE(s.dirty());
  // This composition draws no animation, yet has to run to wipe the last one; only then does
  // dirty() turn false.
  s.compose(now + 601ms);
  EXPECT_TRUE(s.composed().blank());
  EXPECT_FALSE(s.dirty());
  EXPECT_TRUE(s.ink().blank());
  // Switching away from the laser empties the trail.
  s.set_tool(DrawingTool::Pen);
  EXPECT_TRUE(s.trail().empty());
}

TEST(Ripples, TheNinthDropsTheFirstAndTheyGrowAndFade) {
  OverlayState s(400, 400);
  s.set_tool(DrawingTool::None);
  // Eight ripples are kept, so the ninth pushes out the one at x = 100 and 101 becomes the front.
  for (int i = 0; i < 9; ++i) s.on_foreign_click({100 + i, 100}, t0 + i * 1ms);
  ASSERT_EQ(s.ripples().size(), 8u);
  EXPECT_EQ(s.ripples().front().at.x, 101);
  // Outside the stage: nothing; with a tool: nothing.
  s.on_foreign_click({-1, 5}, t0);
  // The height is 400, so y = 400 is the first row outside the stage.
  s.on_foreign_click({5, 400}, t0);
  EXPECT_EQ(s.ripples().size(), 8u);

  OverlayState one(400, 400);
  one.set_tool(DrawingTool::None);
  one.on_foreign_click({200, 200}, t0);
  // At 0.4 s: first ring p = 0.5, radius 45, alpha 115; the second p = 0.125,
  // radius 18.75, alpha 201.
  one.compose(t0 + 400ms);
  // 200 + 45 lies on the first ring and 218 on the second; 230 falls between them and 200 inside
  // both, where nothing is drawn.
  EXPECT_EQ(one.composed().at(245, 200) >> 24, 115u);
  EXPECT_EQ(one.composed().at(218, 200) >> 24, 201u);
  EXPECT_EQ(one.composed().at(230, 200), 0u);
  EXPECT_EQ(one.composed().at(200, 200), 0u);
  EXPECT_TRUE(one.animating(t0 + 1099ms));
  // The second ring ends at 0.3 + 0.8 = 1.1 s, and the ripple's life excludes that moment.
  EXPECT_FALSE(one.animating(t0 + 1100ms));
  one.compose(t0 + 1100ms);
  EXPECT_TRUE(one.ripples().empty());
  EXPECT_TRUE(one.composed().blank());

  OverlayState pen(400, 400);
  pen.set_tool(DrawingTool::Pen);
  pen.on_foreign_click({200, 200}, t0);
  EXPECT_TRUE(pen.ripples().empty());
}

TEST(Tools, ClearKeepsTheToolAndTheSameToolChangesNothing) {
  OverlayState s(100, 100);
  EXPECT_TRUE(s.set_tool(DrawingTool::None));  // the first always counts
  EXPECT_FALSE(s.set_tool(DrawingTool::None));
  EXPECT_TRUE(s.set_tool(DrawingTool::Laser));
  s.on_mouse(MouseKind::Move, {5, 5}, false, t0);
  // Setting the same tool again must return early, so the trail point just added survives.
  EXPECT_FALSE(s.set_tool(DrawingTool::Laser));
  EXPECT_EQ(s.trail().size(), 1u);
  s.set_tool(DrawingTool::Pen);
  s.on_mouse(MouseKind::Down, {50, 50}, true, t0);
  s.on_mouse(MouseKind::Move, {60, 50}, true, t0);
  s.on_mouse(MouseKind::Up, {60, 50}, false, t0);
  // Moving without the button draws nothing.
  s.on_mouse(MouseKind::Move, {10, 90}, false, t0);
  // Only the ends at 50 and 60 were reported, so ink at 55 shows that the move was joined to the
  // press.
  EXPECT_EQ(s.ink().at(55, 50), kPenColour);
  EXPECT_EQ(s.ink().at(10, 90), 0u);
  // Done keeps the ink; Clear empties it and keeps the tool.
  s.set_tool(DrawingTool::None);
  EXPECT_FALSE(s.ink_empty());
  s.clear();
  EXPECT_TRUE(s.ink().blank());
  EXPECT_TRUE(s.ink_empty());
  EXPECT_EQ(s.tool(), DrawingTool::None);
  EXPECT_EQ(tool_from_value(7), DrawingTool::Laser);
  EXPECT_EQ(tool_from_value(2), DrawingTool::Highlighter);
}

// Everything composed from scratch, as the rules say.
Layer full_composition(const OverlayState& s, Clock::time_point now) {
  // Repeats the drawing rules without clipping, and in the same order as compose(): ink, trail
  // from oldest to newest, then ripples. The constants are written out again here, so a change to
  // the radii, alphas or timings in overlay_state.cpp has to be made in both places.
  Layer out(s.ink().width(), s.ink().height());
  out.copy_from(s.ink(), out.bounds());
  const auto& trail = s.trail();
  for (std::size_t i = 0; i < trail.size(); ++i) {
    const auto age = now - trail[i].time;
    if (age > kTrailLife) continue;
    if (i + 1 == trail.size()) {
      out.stamp_disc(trail[i].at, 9, laser_colour(230), out.bounds());
      continue;
    }
    const double w = 1 - std::chrono::duration<double>(age).count() / 0.6;
    out.stamp_disc(trail[i].at, int(4 * w + 3), laser_colour(std::uint32_t(200 * w)), out.bounds());
  }
  // Read after compose() has dropped the expired ripples; the test on p still skips a ring that
  // has not begun or has already ended.
  for (const Ripple& r : s.ripples()) {
    for (double delay : {0.0, 0.3}) {
      const double p = (std::chrono::duration<double>(now - r.time).count() - delay) / 0.8;
      if (p >= 0 && p < 1) out.stamp_ring(r.at, 10 + 70 * p, laser_colour(std::uint32_t((1 - p) * 230)), out.bounds());
    }
  }
  return out;
}

TEST(Compose, OnlyWhatChangedIsRedrawnAndTheResultEqualsAFullComposition) {
  OverlayState s(160, 120);
  // The fixed seed makes each run produce the same events, so a failing tick can be reproduced.
  std::mt19937 random(7);
  auto now = t0;
  const DrawingTool tools[] = {DrawingTool::Pen, DrawingTool::Laser, DrawingTool::Highlighter, DrawingTool::None};
  for (int tick = 0; tick < 400; ++tick) {
    now += 16ms;
    // Changes the tool every 50 ticks, so the 400 ticks go through the four tools twice.
    if (tick % 50 == 0) s.set_tool(tools[(tick / 50) % 4]);
    // Falls in the second highlighter stretch (333 / 50 = 6, 6 % 4 = 2), so there can be ink to
    // clear and strokes go on afterwards.
    if (tick == 333) s.clear();
    // Points range from -10 to 169 across and -10 to 129 down, beyond the 160 x 120 stage on every
    // side, so clipping at the edges is exercised too.
    const Point p{int(random() % 180) - 10, int(random() % 140) - 10};
    const MouseKind kind = random() % 5 == 0 ? MouseKind::Down : (random() % 7 == 0 ? MouseKind::Up : MouseKind::Move);
    // The button counts as held for moves as well, so they draw with the pen and the highlighter.
    s.on_mouse(kind, p, kind != MouseKind::Up, now);
    if (random() % 9 == 0) s.on_foreign_click(p, now);
    if (!s.animating(now) && !s.dirty()) continue;
    s.compose(now);
    const Layer want = full_composition(s, now);
    // Compares the whole layer at 4 bytes a pixel, so a stale pixel outside the redrawn rectangle
    // fails as well.
    ASSERT_EQ(std::memcmp(want.data(), s.composed().data(), 160 * 120 * 4), 0) << "tick " << tick;
  }
  // A stroke alone changes only its rectangle.
  OverlayState quiet(160, 120);
  quiet.set_tool(DrawingTool::Pen);
  // Uses up the full-stage rectangle that set_tool() marked; without this the next composition
  // would return the whole stage.
  quiet.compose(now);
  quiet.on_mouse(MouseKind::Down, {50, 50}, true, now);
  // 50 - 3 = 47 and 50 + 3 + 1 = 54, the right and bottom edges being exclusive.
  EXPECT_EQ(quiet.compose(now), (Rect{47, 47, 54, 54}));
  EXPECT_EQ(quiet.compose(now), Rect{});
}

}  // namespace
}  // namespace telvo::presentation::annotate
