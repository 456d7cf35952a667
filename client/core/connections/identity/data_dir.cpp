#include "connections/identity/data_dir.h"

#include "common/private_files.h"

#include <cstdlib>
#include <string_view>

namespace telvo::connections {
namespace {

// An unset or empty variable counts as absent.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

common::Result<std::filesystem::path> default_data_dir() {
  if (const char* local = env("LOCALAPPDATA")) return std::filesystem::path(local) / "Telvo";
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "Telvo";
  }
  if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local" / "share" / "Telvo";
  return common::fail("LOCALAPPDATA is unavailable");
}

common::Result<void> open_data_dir(const std::filesystem::path& data_dir) {
  return common::create_private_folder(data_dir);
}

std::filesystem::path config_dir(const std::filesystem::path& data_dir) { return data_dir / "config"; }

std::filesystem::path store_dir(const std::filesystem::path& data_dir) { return data_dir / "data"; }

}  // namespace telvo::connections
