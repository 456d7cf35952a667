#include "auxiliary/files/config.h"

#include <cstdlib>
#include <system_error>

namespace telvo::files {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::error_code ec;
  auto current = std::filesystem::current_path(ec);
  if (ec || current.empty()) return ".";
  return current;
}

FileTransferConfig default_transfer_config() {
  FileTransferConfig config;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = (home != nullptr && *home != '\0') ? std::filesystem::path(home)
                                                                  : std::filesystem::path(".");
  config.receive_dir = base / "Downloads" / "Telvo";
  return config;
}

}  // namespace telvo::files
