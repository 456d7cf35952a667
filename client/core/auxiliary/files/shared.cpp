#include "auxiliary/files/shared.h"

#include "auxiliary/files/dir.h"
#include "auxiliary/files/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace telvo::files {

FileResult<UniqueFd> open_shared_file(const std::filesystem::path& folder, std::string_view name) {
  if (auto ok = validate_filename(name); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) {
    return std::unexpected(
        FileError(common::Error::caused_by("Cannot open shared directory", ec.message())));
  }
  if (!std::filesystem::is_directory(canonical, ec)) return file_fail("Shared path is not a directory");
  int dir = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return std::unexpected(FileError(common::Error::caused_by("Cannot open shared directory", common::errno_text(errno))));
  }
  OpenFolder open{UniqueFd(dir), std::move(canonical)};
  return open_shared_file(open, name);
}

FileResult<UniqueFd> open_shared_file(const OpenFolder& folder, std::string_view name) {
  if (auto ok = validate_filename(name); !ok) return std::unexpected(ok.error());
  const std::string target(name);
  // O_NOFOLLOW: a link at that name is refused, never followed. O_NONBLOCK:
  // a named pipe must not hold the caller; the type is checked below.
  int fd = ::openat(folder.fd.get(), target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    if (err == ELOOP && ::fstatat(folder.fd.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return file_fail("Reparse points are not shared");
    }
    return std::unexpected(FileError::system(err));
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileError::system(errno));
  if (!S_ISREG(st.st_mode)) return file_fail("Only regular shared files are available");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

FileResult<SharedListing> list_shared_files(const std::filesystem::path& folder) {
  auto dir = DirReader::open(folder);
  if (!dir) return std::unexpected(dir.error());
  SharedListing listing;
  for (;;) {
    auto entry = dir->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    const DirEntry& e = **entry;
    if (!e.utf8 || !validate_filename(e.name)) continue;
    if (e.type == DirEntryType::Directory || e.type == DirEntryType::Link) continue;
    auto file = open_shared_file(folder, e.name);
    if (!file) continue;
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(FileError::system(errno));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxFileSize) continue;
    if (listing.files.size() == kMaxSharedFiles) {
      listing.truncated = true;
      break;
    }
    FileEntry out;
    out.set_name(e.name);
    out.set_size(size);
    listing.files.push_back(std::move(out));
  }
  std::sort(listing.files.begin(), listing.files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name() < b.name(); });
  return listing;
}

}  // namespace telvo::files
