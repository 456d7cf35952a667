// Names the calling operating-system thread (shown by ps, top and gdb), and
// starts threads that carry a name from their first instruction.
#pragma once

#include "common/error.h"

#include <functional>
#include <string>
#include <thread>

namespace telvo::common {

// Linux keeps at most 15 characters; longer names are cut.
void set_current_thread_name(const std::string& name);

// Starts a thread that names itself `name` and runs `body`; "Cannot start
// the thread <name>" (caused by the system's reason) when none can be made.
Result<std::thread> spawn_named(const std::string& name, std::function<void()> body);

}  // namespace telvo::common
