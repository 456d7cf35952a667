// The service log: one line per event in "service.log" in the service data
// folder, with one previous generation "service.previous.log":
//   timestamp=<unix seconds> component=windows_host event=<event> session=<id>
// The service and its sign-in agents all append to it.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace telvo::windows_host {

// The service data folder: $ProgramData/OVRATelvoHost, with /var/lib
// standing for ProgramData when the variable is not set. Not created here.
PipeResult<std::filesystem::path> data_dir();

}  // namespace telvo::windows_host

namespace telvo::windows_host::service {

// A log larger than this is renamed to the previous generation before the
// next line is written.
inline constexpr std::uintmax_t kLogRotateBytes = 0x100000;

// Appends one event line; every failure is swallowed. Rotation and append
// happen under an exclusive lock on "service.log.lock", so processes that
// log at the same moment never rotate twice and lose the previous log.
void log_event(std::string_view event, std::uint32_t session);

// The line log_event writes, for a given time.
std::string log_line(std::string_view event, std::uint32_t session, std::int64_t unix_seconds);

}  // namespace telvo::windows_host::service
