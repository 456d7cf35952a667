// The program's icon on its windows (viewer, launcher, presentations). The
// toolkit stays out of this header.
#pragma once

#include <string_view>

namespace telvo::ui {

// The icon image (PNG) built into the program.
std::string_view app_icon_png();

// Gives `gtk_window` (a GtkWindow*) the icon at the large (48) and small (16)
// window-icon sizes; a size that cannot be made is skipped. Returns how many
// sizes were set.
int set_app_icon(void* gtk_window);

}  // namespace telvo::ui
