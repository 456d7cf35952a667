#include "connections/records/file_read.h"

#include "common/atomic_file.h"

#include <sys/stat.h>

namespace telvo::connections {

common::Result<std::optional<std::string>> read_file_capped(const std::filesystem::path& path,
                                                            std::size_t max_bytes,
                                                            std::string_view too_large) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) > max_bytes) {
    return common::fail(std::string(too_large));
  }
  auto bytes = common::read_file_limited(path, max_bytes);
  if (!bytes) {
    // The file may have grown between the two looks.
    if (::stat(path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > max_bytes) {
      return common::fail(std::string(too_large));
    }
    return std::unexpected(bytes.error());
  }
  return bytes;
}

}  // namespace telvo::connections
