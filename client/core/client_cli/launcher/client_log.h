// The launcher's lines in the client log "client.log" in the "logs" folder
// of the data folder, which the launcher and its session workers append to:
//   <unix seconds> <context>: <message>: <cause>: ...
//   session <id>: selected <route>
// Writing never fails for the caller: a folder or file that cannot be had
// leaves the log without the line.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::launcher {

// The path of the client log of a data folder.
std::filesystem::path client_log_path(const std::filesystem::path& data_dir);

// The line of log_error, with its line feed; a time before 1970 is written 0.
std::string error_log_line(std::int64_t unix_seconds, std::string_view context, const common::Error& error);

void log_error(const std::filesystem::path& data_dir, std::string_view context, const common::Error& error);
void log_route_selection(const std::filesystem::path& data_dir, std::string_view session_id,
                         std::string_view route);

}  // namespace telvo::launcher
