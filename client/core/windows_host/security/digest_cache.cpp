#include "windows_host/security/digest_cache.h"

#include "windows_host/security/enrollment.h"

#include <sys/stat.h>

#include <cerrno>

namespace telvo::windows_host::security {

PipeResult<std::string> DigestCache::digest_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(PipeError::system(errno));
  const Key key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  std::lock_guard reading(reading_);
  {
    std::lock_guard lock(mutex_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  }
  auto digest = sha256_of_fd(fd);
  if (!digest) return digest;
  std::lock_guard lock(mutex_);
  ++reads_;
  // Old installations are forgotten rather than piling up.
  if (digests_.size() >= kMaxEntries) digests_.clear();
  digests_.emplace(key, *digest);
  return digest;
}

std::uint64_t DigestCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace telvo::windows_host::security
