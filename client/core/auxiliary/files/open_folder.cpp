#include "auxiliary/files/open_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace telvo::files {

FileResult<OpenFolder> open_folder(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return file_fail(ec.message());
  int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) return file_fail("Destination is not a folder");
    return std::unexpected(FileError::system(errno));
  }
  return OpenFolder{UniqueFd(fd), std::move(canonical)};
}

FileResult<UniqueFd> reopen_folder(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::system(errno));
  return UniqueFd(fd);
}

}  // namespace telvo::files
