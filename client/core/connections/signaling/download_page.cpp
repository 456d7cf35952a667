#include "connections/signaling/download_page.h"

#ifndef TELVO_DOWNLOAD_PAGE
#error "TELVO_DOWNLOAD_PAGE is set by the build (CMake cache variable of the same name)"
#endif

namespace telvo::signaling {

std::string_view download_page() { return TELVO_DOWNLOAD_PAGE; }

}  // namespace telvo::signaling
