#include "auxiliary/files/dir.h"

#include "common/utf8.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace telvo::files {

struct DirReader::Impl {
  DIR* dir = nullptr;
  ~Impl() {
    if (dir != nullptr) ::closedir(dir);
  }
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

DirEntryType entry_type(mode_t mode) {
  if (S_ISLNK(mode)) return DirEntryType::Link;
  if (S_ISDIR(mode)) return DirEntryType::Directory;
  if (S_ISREG(mode)) return DirEntryType::File;
  return DirEntryType::Other;
}

FileResult<DirReader> DirReader::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::system(errno));
  auto impl = std::make_unique<Impl>();
  impl->dir = ::fdopendir(fd);
  if (impl->dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(FileError::system(err));
  }
  return DirReader(std::move(impl));
}

FileResult<DirReader> DirReader::open_at(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::system(errno));
  auto impl = std::make_unique<Impl>();
  impl->dir = ::fdopendir(fd);
  if (impl->dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(FileError::system(err));
  }
  return DirReader(std::move(impl));
}

FileResult<std::optional<DirEntry>> DirReader::next() {
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(impl_->dir);
    if (d == nullptr) {
      if (errno != 0) return std::unexpected(FileError::system(errno));
      return std::optional<DirEntry>();
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = d->d_name;
    entry.utf8 = common::is_valid_utf8(entry.name);
    switch (d->d_type) {
      case DT_REG: entry.type = DirEntryType::File; break;
      case DT_DIR: entry.type = DirEntryType::Directory; break;
      case DT_LNK: entry.type = DirEntryType::Link; break;
      case DT_UNKNOWN: {
        auto st = stat_entry(entry.name);
        if (!st) return std::unexpected(st.error());
        entry.type = entry_type(st->st_mode);
        break;
      }
      default: entry.type = DirEntryType::Other; break;
    }
    return std::optional<DirEntry>(std::move(entry));
  }
}

FileResult<struct stat> DirReader::stat_entry(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(impl_->dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(FileError::system(errno));
  }
  return st;
}

std::uint64_t unix_seconds(const timespec& time) {
  return time.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(time.tv_sec);
}

}  // namespace telvo::files
