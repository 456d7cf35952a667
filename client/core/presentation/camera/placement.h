// Where the camera preview sits on the stage: its size from the stage's
// width, the corner, and the one-time reshape to the camera's aspect ratio.
#pragma once

#include <cstdint>
#include <string_view>

#include "presentation/stage/stage.h"

namespace telvo::presentation::camera {

enum class Corner : std::uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

// "top-left", "top-right", "bottom-left", "bottom-right"; any other name is
// the bottom-right corner.
Corner corner_from_name(std::string_view name);

struct PreviewPlacement {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t margin = 0;
  friend bool operator==(const PreviewPlacement&, const PreviewPlacement&) = default;
};

// Width = stage width / 5 within 160..360, 4:3 height, margin = stage
// width / 80 (at least 12), 56 pixels more at the top and 48 at the bottom.
PreviewPlacement place_preview(const stage::StageRect& stage, Corner corner);

// The same window with the camera's aspect (at least 0.5): the width stays,
// the height follows, and a window in a bottom corner grows upwards.
PreviewPlacement reshape_preview(const PreviewPlacement& placed, const stage::StageRect& stage, Corner corner,
                                 std::uint32_t frame_width, std::uint32_t frame_height);

}  // namespace telvo::presentation::camera
