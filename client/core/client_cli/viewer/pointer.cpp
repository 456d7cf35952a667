#include "client_cli/viewer/pointer.h"

#include "client_cli/viewer/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::mouse {

MouseState new_state(bool precise) {
  MouseState s;
  s.precise = precise;
  return s;
}

std::optional<Point> map_fit(float x, float y, std::uint32_t cw, std::uint32_t ch, std::uint32_t w, std::uint32_t h) {
  if (cw == 0 || ch == 0 || w == 0 || h == 0) return std::nullopt;
  const auto r = viewer_window::fit_rect(cw, ch, w, h);
  const float dx = x - static_cast<float>(r.x);
  const float dy = y - static_cast<float>(r.y);
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  if (dx < 0 || dy < 0 || dx >= static_cast<float>(r.width) || dy >= static_cast<float>(r.height)) {
    return std::nullopt;
  }
  return Point{dx / static_cast<float>(std::max<std::uint32_t>(r.width - 1, 1)),
               dy / static_cast<float>(std::max<std::uint32_t>(r.height - 1, 1))};
}

std::optional<Point> map_stretch(float x, float y, std::uint32_t cw, std::uint32_t ch) {
  if (cw == 0 || ch == 0 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (x < 0 || y < 0 || x >= static_cast<float>(cw) || y >= static_cast<float>(ch)) return std::nullopt;
  return Point{x / static_cast<float>(std::max<std::uint32_t>(cw - 1, 1)),
               y / static_cast<float>(std::max<std::uint32_t>(ch - 1, 1))};
}

namespace {

std::int32_t saturate(float total) {
  if (std::isnan(total)) return 0;
  const float t = std::trunc(total);
  if (t >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (t <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

float clamp_notches(float v) { return std::isfinite(v) ? std::clamp(v, -kMaxWheelNotches, kMaxWheelNotches) : 0.0f; }

InputEvent button_event(int button, bool pressed, float x, float y) {
  InputEvent e;
  auto* b = e.mutable_mouse_button_event();
  b->set_button(button);
  b->set_state(pressed ? 1 : 0);
  b->set_x(x);
  b->set_y(y);
  return e;
}

}  // namespace

std::vector<InputEvent> pointer_events(MouseState& s, std::optional<Point> point, std::uint32_t buttons,
                                       std::optional<Wheel> wheel) {
  std::vector<InputEvent> events;
  if (point) {
    const bool differs = !s.has_position || !(point->first == s.x) || !(point->second == s.y);
    if (differs) {
      InputEvent e;
      e.mutable_mouse_move_event()->set_x(point->first);
      e.mutable_mouse_move_event()->set_y(point->second);
      events.push_back(std::move(e));
    }
    s.x = point->first;
    s.y = point->second;
    s.has_position = true;
  }
  const float bx = s.has_position ? s.x : 0.0f;
  const float by = s.has_position ? s.y : 0.0f;
  constexpr std::uint32_t bits[3] = {kLeftBit, kRightBit, kMiddleBit};
  for (int i = 0; i < 3; ++i) {
    const bool bit = (buttons & bits[i]) != 0;
    if (!point) {
      s.armed[i] = false;
      if (s.down[i]) {
        events.push_back(button_event(i, false, bx, by));
        s.down[i] = false;
      }
      continue;
    }
    if (!bit) s.armed[i] = true;
    if (bit && !s.armed[i]) continue;  // pressed outside the picture: not forwarded
    if (bit != s.down[i]) {
      events.push_back(button_event(i, bit, bx, by));
      s.down[i] = bit;
    }
  }
  if (!point) {
    s.has_position = false;
    s.remainder_x = 0;
    s.remainder_y = 0;
    return events;
  }
  if (wheel) {
    // The precise factor applies once: a notch is 120 units on a Host with
    // precise scrolling, 1 otherwise.
    const float m = s.precise ? kPreciseUnitsPerNotch : 1.0f;
    const float total_x = s.remainder_x + clamp_notches(wheel->first) * m;
    const float total_y = s.remainder_y + clamp_notches(wheel->second) * m;
    const std::int32_t sent_x = saturate(total_x);
    const std::int32_t sent_y = saturate(total_y);
    s.remainder_x = std::isnan(total_x) ? 0.0f : total_x - static_cast<float>(sent_x);
    s.remainder_y = std::isnan(total_y) ? 0.0f : total_y - static_cast<float>(sent_y);
    if (sent_x != 0 || sent_y != 0) {
      InputEvent e;
      auto* sc = e.mutable_mouse_scroll_event();
      sc->set_delta_x(sent_x);
      sc->set_delta_y(sent_y);
      sc->set_precise(s.precise);
      events.push_back(std::move(e));
    }
  }
  return events;
}

}  // namespace telvo::mouse
