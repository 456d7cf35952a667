// The UTC time stamp in the names of recordings and attendance lists:
// "YYYYMMDD-hhmmssZ", or "unknown-time" when it cannot be formed. Safe on
// any thread.
#pragma once

#include <chrono>
#include <string>

namespace telvo::presentation {

std::string timestamp_name();
std::string timestamp_name(std::chrono::sys_seconds now);

}  // namespace telvo::presentation
