// Shared files: written through a temporary file and a rename, guarded by a
// lock file beside them. Files are written 0600 and folders created 0700
// unless a caller asks otherwise (see private_files.h).
//
//   auto lock = FileLock::acquire(dir / "identity.lock");
//   if (!lock) return std::unexpected(lock.error());
//   auto text = read_file_limited(dir / "identity.json", 65536);
//   ...
//   write_file_atomic(dir / "identity.json", json, 0600);
//
// The lock is flock() on a descriptor of its own, so two FileLock objects of
// one process conflict just as two processes do.
#pragma once

#include "common/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::common {

class [[nodiscard]] FileLock {
public:
  // Creates the lock file when missing (mode 0600) and waits for the lock.
  static Result<FileLock> acquire(const std::filesystem::path& lock_path);
  // Like acquire, but gives up after `timeout` with "Timed out waiting for lock {path}".
  static Result<FileLock> acquire_for(const std::filesystem::path& lock_path,
                                      std::chrono::milliseconds timeout);
  // Takes the lock only when it is free; nullopt when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& lock_path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }
  void release();

private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`; the folder is synced after the rename. On failure
// the temporary file is removed and `target` is unchanged.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               mode_t mode = 0600);

// Like write_file_atomic, but never replaces an existing file: fails with
// "{target} already exists" when it is there (checked atomically by the
// no-replace rename below).
Result<void> write_file_new(const std::filesystem::path& target, std::string_view bytes,
                            mode_t mode = 0600);

// Renames `from` (relative to folder descriptor `from_dir`, or AT_FDCWD) to
// `to` without ever replacing: returns 0, or the errno value (EEXIST when
// `to` is taken). Uses renameat2(RENAME_NOREPLACE); only where the file
// system does not support that flag does it fall back to a hard link and an
// unlink of `from`, so file systems without hard links still work.
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

// Reads a whole file of at most `max_bytes` bytes. nullopt when the file does
// not exist; an error when it cannot be read or is larger than the limit (the
// size is checked before the buffer is allocated).
Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

// Creates `dir` and any missing parents with `mode` (existing folders are
// left as they are).
Result<void> create_directories(const std::filesystem::path& dir, mode_t mode = 0700);

}  // namespace telvo::common
