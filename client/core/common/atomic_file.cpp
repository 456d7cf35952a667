/*
 * Replaces, creates, reads and locks files through POSIX calls, returning failures as Result
 * values with the system's error text. Both writers first have write_temp leave a finished, synced
 * file beside the target, then differ only in the rename that publishes it, and finally sync the
 * folder. The FileLock factories share one way to open the lock file and differ in how they wait;
 * the object they return owns the descriptor. The file functions take no lock themselves, so a
 * caller that reads, changes and writes back must hold one across the whole sequence.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

namespace telvo::common {
namespace {

std::string quoted(const std::filesystem::path& p) { return p.string(); }

// Takes the error number as an argument so that callers can save errno before their cleanup calls
// overwrite it.
Error sys_error(const std::string& what, int err) {
  return Error::caused_by(what, errno_text(err));
}

// Each call opens a new descriptor, which is what makes two locks in one process conflict.
// O_CLOEXEC keeps a program started later by exec from inheriting the lock.
Result<int> open_lock_file(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(sys_error("Cannot open lock file " + quoted(lock_path), errno));
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part: after 4096 of 10000 bytes the loop goes on with the remaining
    // 5904.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the new directory entry itself durable; syncing the file covers only its contents. A bare
// file name has an empty parent path, hence ".".
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The name stays in the target's folder because rename cannot cross file systems. The pid
// separates processes, the counter separates calls within one, and the random part separates
// leftovers of an earlier process with the same pid. For "a.json" it looks like
// ".a.json.tmp.812.0.53211".
std::filesystem::path temp_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  std::string name = "." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + "." + std::to_string(rd() & 0xffffff);
  return target.parent_path() / name;
}

// Writes a complete, synced temporary file beside target.
Result<std::filesystem::path> write_temp(const std::filesystem::path& target, std::string_view bytes,
                                         mode_t mode) {
  std::filesystem::path temp = temp_name(target);
  // O_EXCL makes a name that is already taken an error, so an existing file or symbolic link is
  // never written through.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sys_error("Cannot create " + quoted(temp), errno));
  // The umask may have narrowed the mode; the caller's mode is what counts.
  ::fchmod(fd, mode);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(sys_error("Cannot write " + quoted(temp), err));
  }
  // close can report a delayed write error. The descriptor is not closed again after a failure.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(sys_error("Cannot write " + quoted(temp), err));
  }
  return temp;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_path) {
  auto fd = open_lock_file(lock_path);
  if (!fd) return std::unexpected(fd.error());
  while (::flock(*fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(*fd);
    return std::unexpected(sys_error("Cannot lock " + quoted(lock_path), err));
  }
  // From here the FileLock owns the descriptor; the failure paths above close it themselves.
  return FileLock(*fd, lock_path);
}

// flock has no timeout, so this polls every 10 ms. The attempt comes before the deadline check, so
// a timeout of 0 still tries once.
Result<FileLock> FileLock::acquire_for(const std::filesystem::path& lock_path,
                                       std::chrono::milliseconds timeout) {
  auto fd = open_lock_file(lock_path);
  if (!fd) return std::unexpected(fd.error());
  // A steady clock keeps changes of the system time from stretching or cutting the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(*fd);
      return std::unexpected(sys_error("Cannot lock " + quoted(lock_path), err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(*fd);
      return std::unexpected(Error("Timed out waiting for lock " + quoted(lock_path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FileLock(*fd, lock_path);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& lock_path) {
  auto fd = open_lock_file(lock_path);
  if (!fd) return std::unexpected(fd.error());
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(*fd);
    // A lock held elsewhere is a normal outcome, told apart from errors by an empty optional.
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return std::unexpected(sys_error("Cannot lock " + quoted(lock_path), err));
  }
  return std::optional<FileLock>(FileLock(*fd, lock_path));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this the moved-from object's destructor would close the descriptor now owned here.
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // On self-assignment, release would drop the very lock that is to be kept.
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Can be called repeatedly, since fd_ becomes -1. The lock file stays on disk: removing it would
// let a newcomer lock a new file while a waiter gets the old one.
void FileLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto temp = write_temp(target, bytes, mode);
  if (!temp) return std::unexpected(temp.error());
  // rename swaps the name in one step, so a reader opening the target finds either the old file or
  // the complete new one.
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(sys_error("Cannot replace " + quoted(target), err));
  }
  sync_dir(target.parent_path());
  return {};
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // Only these three errors lead to the fallback; others, EEXIST among them, go straight back to
  // the caller.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // Without the flag, a link fails with EEXIST instead of replacing.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  ::unlinkat(from_dir, from, 0);
  return 0;
}

Result<void> write_file_new(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto temp = write_temp(target, bytes, mode);
  if (!temp) return std::unexpected(temp.error());
  const int err = rename_noreplace_at(AT_FDCWD, temp->c_str(), AT_FDCWD, target.c_str());
  // On success the temporary name is already gone, so only a failure has to remove it.
  if (err != 0) {
    ::unlink(temp->c_str());
    if (err == EEXIST) return std::unexpected(Error(quoted(target) + " already exists"));
    return std::unexpected(sys_error("Cannot create " + quoted(target), err));
  }
  sync_dir(target.parent_path());
  return {};
}

Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; a permission problem, for instance, stays an error.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(sys_error("Cannot read " + quoted(path), errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sys_error("Cannot read " + quoted(path), err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(Error("Cannot read " + quoted(path) + ": not a regular file"));
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(Error(quoted(path) + " is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // Read one byte past the size seen, so that a file that grew is noticed.
  char extra;
  for (;;) {
    // For a 10-byte file the reads fill 10 bytes, then one more goes to extra: 0 bytes read means
    // the end, 1 means the file grew. A size of 0 starts with extra at once.
    char* dst = got < out.size() ? out.data() + got : &extra;
    size_t room = got < out.size() ? out.size() - got : 1;
    ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(sys_error("Cannot read " + quoted(path), err));
    }
    if (n == 0) break;
    if (got >= out.size()) {
      ::close(fd);
      return std::unexpected(Error(quoted(path) + " changed while it was read"));
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank meanwhile gives fewer bytes than its size promised, so the unused tail is
  // cut.
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

Result<void> create_directories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  std::filesystem::path current;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn. EEXIST is accepted at each step, which
  // also covers another process creating the same folder at that moment.
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(sys_error("Cannot create folder " + quoted(current), errno));
    }
  }
  struct stat st {};
  // mkdir reports EEXIST for a plain file too, so the final path is checked. stat follows symbolic
  // links, so a link to a folder passes.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Error("Cannot create folder " + quoted(dir) + ": not a folder"));
  }
  return {};
}

}  // namespace telvo::common
