// A folder held open by descriptor. Work done relative to the descriptor
// (openat, fstatat, mkdirat, unlinkat, renameat2) stays in the folder that
// was checked, even when its path is later swapped for a link.
#pragma once

#include "auxiliary/files/error.h"
#include "auxiliary/files/fd.h"

#include <filesystem>

namespace telvo::files {

struct OpenFolder {
  UniqueFd fd;
  std::filesystem::path path;  // the folder's name when it was opened, for texts only
};

// Opens the folder at `path` (links in the path itself are followed); the
// path kept is the canonical one.
FileResult<OpenFolder> open_folder(const std::filesystem::path& path);

// A second descriptor of the same folder, with its own read position.
FileResult<UniqueFd> reopen_folder(int dir_fd);

}  // namespace telvo::files
