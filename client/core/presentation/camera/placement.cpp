#include "presentation/camera/placement.h"

#include <algorithm>
#include <cmath>

namespace telvo::presentation::camera {

Corner corner_from_name(std::string_view name) {
  if (name == "top-left") return Corner::TopLeft;
  if (name == "top-right") return Corner::TopRight;
  if (name == "bottom-left") return Corner::BottomLeft;
  return Corner::BottomRight;
}

namespace {

bool left(Corner c) { return c == Corner::TopLeft || c == Corner::BottomLeft; }
bool top(Corner c) { return c == Corner::TopLeft || c == Corner::TopRight; }

// The bottom edge a window in a bottom corner keeps.
std::int64_t bottom_edge(const stage::StageRect& stage, std::int32_t margin) {
  return std::int64_t{stage.y} + stage.height - margin - 48;
}

}  // namespace

PreviewPlacement place_preview(const stage::StageRect& stage, Corner corner) {
  PreviewPlacement p;
  p.width = static_cast<std::int32_t>(std::clamp<std::uint32_t>(stage.width / 5, 160, 360));
  p.height = static_cast<std::int32_t>(std::roundf(static_cast<float>(p.width) / 1.3333334f));
  p.margin = static_cast<std::int32_t>(std::max<std::uint32_t>(stage.width / 80, 12));
  const std::int64_t x = left(corner) ? std::int64_t{stage.x} + p.margin
                                      : std::int64_t{stage.x} + stage.width - p.width - p.margin;
  const std::int64_t y = top(corner) ? std::int64_t{stage.y} + p.margin + 56 : bottom_edge(stage, p.margin) - p.height;
  p.x = static_cast<std::int32_t>(x);
  p.y = static_cast<std::int32_t>(y);
  return p;
}

PreviewPlacement reshape_preview(const PreviewPlacement& placed, const stage::StageRect& stage, Corner corner,
                                 std::uint32_t frame_width, std::uint32_t frame_height) {
  if (frame_width == 0 || frame_height == 0) return placed;
  const float aspect = std::max(static_cast<float>(frame_width) / static_cast<float>(frame_height), 0.5f);
  PreviewPlacement p = placed;
  p.height = static_cast<std::int32_t>(std::roundf(static_cast<float>(p.width) / aspect));
  if (!top(corner)) p.y = static_cast<std::int32_t>(bottom_edge(stage, p.margin) - p.height);
  return p;
}

}  // namespace telvo::presentation::camera
