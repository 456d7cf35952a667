// The installation's download page: where an update is installed from. It
// is a build setting (CMake TELVO_DOWNLOAD_PAGE); every update notice the
// client produces carries it as its downloadUrl, whatever the service sent.
#pragma once

#include <string_view>

namespace telvo::signaling {

std::string_view download_page();

}  // namespace telvo::signaling
