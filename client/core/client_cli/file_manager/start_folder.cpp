/*
 * Picks the folder where local browsing starts: the receive folder if it is an existing directory,
 * else a non-empty HOME, else the current directory, and "." if that lookup fails; filesystem
 * errors land in ec instead of being thrown.
 */
#include "client_cli/file_manager/api.h"

#include <cstdlib>
#include <system_error>

namespace telvo::file_browser {

std::filesystem::path local_start_folder(const files::FileTransferConfig& config) {
  std::error_code ec;
  if (!config.receive_dir.empty() && std::filesystem::is_directory(config.receive_dir, ec)) {
    auto absolute = std::filesystem::absolute(config.receive_dir, ec);
    return ec ? config.receive_dir : absolute;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  auto current = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : current;
}

}  // namespace telvo::file_browser
