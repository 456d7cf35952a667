/*
 * Creates or opens folders and files with owner-only modes, and takes group and other access from
 * those that already exist. The mode is read first and changed only when one of the 077 bits is
 * set.
 */
#include "common/private_files.h"

#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::common {

Result<void> create_private_folder(const std::filesystem::path& dir) {
  if (auto made = create_directories(dir, kPrivateFolderMode); !made) return made;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(Error::caused_by("Cannot create folder " + dir.string(), errno_text(errno)));
  }
  // Only a folder owned by the effective user is changed: 0755 & 077 is 055, so it becomes 0700.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), kPrivateFolderMode) != 0) {
    return std::unexpected(Error::caused_by("Cannot make folder " + dir.string() + " private", errno_text(errno)));
  }
  return {};
}

Result<int> open_private_file(const std::filesystem::path& file, int flags) {
  int fd = ::open(file.c_str(), flags | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(Error::caused_by("Cannot open " + file.string(), errno_text(errno)));
  struct stat st {};
  // Checks the opened descriptor, not the path, so the mode change hits the same file. Devices and
  // pipes are left alone; 0644 becomes 0600.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  return fd;
}

}  // namespace telvo::common

namespace telvo::common {

void narrow_private_tree(const std::filesystem::path& dir) {
  auto narrow = [](const std::filesystem::path& path) {
    struct stat st {};
    // chmod follows links, so a link is skipped here to keep its target's mode unchanged.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    // Keeps the owner's and the special bits: 02755 becomes 02700.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
  };
  narrow(dir);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    narrow(it->path());
  }
}

}  // namespace telvo::common
