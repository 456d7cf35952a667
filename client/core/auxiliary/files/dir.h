// Reading a folder without following links: entries in the order the system
// returns them, with their type as the entry itself has it (a symbolic link
// is a Link, never what it points to).
#pragma once

#include "auxiliary/files/error.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace telvo::files {

enum class DirEntryType { File, Directory, Link, Other };

struct DirEntry {
  std::string name;
  bool utf8 = true;
  DirEntryType type = DirEntryType::Other;
};

DirEntryType entry_type(mode_t mode);

class DirReader {
public:
  static FileResult<DirReader> open(const std::filesystem::path& folder);
  // Reads the folder that `dir_fd` holds (through a descriptor of its own).
  static FileResult<DirReader> open_at(int dir_fd);
  DirReader(DirReader&&) noexcept;
  DirReader& operator=(DirReader&&) noexcept;
  ~DirReader();

  // The next entry ("." and ".." left out); nullopt at the end.
  FileResult<std::optional<DirEntry>> next();
  // The entry's own metadata (links not followed).
  FileResult<struct stat> stat_entry(const std::string& name) const;

private:
  struct Impl;
  explicit DirReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whole seconds since the Unix epoch of a last-write time; 0 before 1970.
std::uint64_t unix_seconds(const timespec& time);

}  // namespace telvo::files
