// The client log "client.log" in the "logs" folder of the default data
// folder, shared by the launcher and the session roles. The Host writes one
// line per event: Unix seconds, " host: ", the message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::lib {

// Appends one line under the default data folder (also when the command line
// named another data folder). Never fails: when the folder or the file
// cannot be had, nothing is written.
void append_client_log(std::string_view message);

// The same under an explicit data folder.
void append_client_log_in(const std::filesystem::path& data_dir, std::string_view message);

// "<seconds> host: <message>\n".
std::string client_log_line(std::int64_t unix_seconds, std::string_view message);

}  // namespace telvo::lib
