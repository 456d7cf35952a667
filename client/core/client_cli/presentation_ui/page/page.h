// The presentation page: one HTML document with its styles and script
// inline, used unchanged in every page view of the presentation windows.
// Its role and mode come from the init script (page_bridge.h).
#pragma once

#include <string_view>

namespace telvo::presentation_ui {

std::string_view presentation_page();

}  // namespace telvo::presentation_ui
