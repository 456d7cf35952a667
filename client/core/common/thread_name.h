// Names the calling operating-system thread (shown by ps, top and gdb).
#pragma once

#include <string>

namespace telvo::common {

// Linux keeps at most 15 characters; longer names are cut.
void set_current_thread_name(const std::string& name);

}  // namespace telvo::common
