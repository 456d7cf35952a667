#include "capture/display_modes.h"

#include <algorithm>
#include <cmath>

namespace telvo::capture {

namespace {

double ratio_of(DisplayMode m) { return static_cast<double>(m.width) / static_cast<double>(m.height); }
std::uint64_t area_of(DisplayMode m) { return std::uint64_t{m.width} * m.height; }
bool has_sides(DisplayMode m) { return m.width != 0 && m.height != 0; }

}  // namespace

std::optional<DisplayMode> closest_display_mode(const std::vector<DisplayMode>& modes,
                                                std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return std::nullopt;
  const DisplayMode wanted{w, h};
  if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
  const double r = static_cast<double>(w) / static_cast<double>(h);

  std::vector<DisplayMode> same_shape;
  for (DisplayMode m : modes) {
    if (has_sides(m) && std::abs(ratio_of(m) - r) < kAspectTolerance) same_shape.push_back(m);
  }
  if (!same_shape.empty()) {
    std::optional<DisplayMode> best_fit;
    for (DisplayMode m : same_shape) {
      if (m.width <= w && m.height <= h && (!best_fit || area_of(m) >= area_of(*best_fit))) best_fit = m;
    }
    if (best_fit) return best_fit;
    DisplayMode smallest = same_shape.front();
    for (DisplayMode m : same_shape) {
      if (area_of(m) < area_of(smallest)) smallest = m;
    }
    return smallest;
  }

  const double wanted_area = static_cast<double>(w) * static_cast<double>(h);
  std::optional<DisplayMode> best;
  double best_ratio = 0, best_area = 0;
  for (DisplayMode m : modes) {
    if (!has_sides(m)) continue;
    const double dr = std::abs(ratio_of(m) - r);
    const double da = std::abs(static_cast<double>(area_of(m)) - wanted_area);
    if (!best || dr < best_ratio || (dr == best_ratio && da < best_area)) {
      best = m;
      best_ratio = dr;
      best_area = da;
    }
  }
  return best;
}

std::string describe_display_modes(const DisplayModeList& list) {
  std::vector<DisplayMode> sorted = list.modes;
  std::stable_sort(sorted.begin(), sorted.end(), [](DisplayMode a, DisplayMode b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  std::string text = std::to_string(list.modes.size()) + " modes: ";
  for (std::size_t i = 0; i < sorted.size() && i < kDescribedModes; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(sorted[i].width) + "x" + std::to_string(sorted[i].height);
  }
  return text;
}

ResolutionOutcome set_display_resolution(DisplayModeControl& control, std::uint32_t w, std::uint32_t h) {
  using Kind = ResolutionOutcome::Kind;
  const DisplayModeList list = control.enumerate();
  const DisplayMode wanted{w, h};
  std::optional<DisplayMode> target;
  if (std::find(list.modes.begin(), list.modes.end(), wanted) != list.modes.end()) {
    target = wanted;
  } else if (w != 0 && h != 0 && control.test(wanted)) {
    target = wanted;
  } else {
    target = closest_display_mode(list.modes, w, h);
  }
  if (!target) return {Kind::NoMode};
  if (list.current && *list.current == *target) return {Kind::AlreadySet, target->width, target->height};
  const std::int32_t code = control.apply(*target);
  if (code == 0) return {Kind::Changed, target->width, target->height};
  return {Kind::Failed, target->width, target->height, code};
}

}  // namespace telvo::capture
