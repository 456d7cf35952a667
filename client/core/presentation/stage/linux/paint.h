// Letterboxed painting onto a cairo context: what paint_letterboxed does to
// an X window, for windows that paint in their toolkit's draw handler.
#pragma once

#include <optional>
#include <string_view>

#include "presentation/stage/stage.h"

struct _cairo;

namespace telvo::presentation::stage {

void paint_letterboxed(_cairo* cr, const StageRect& area, const std::optional<Picture>& picture,
                       std::string_view text, double scale);

}  // namespace telvo::presentation::stage
