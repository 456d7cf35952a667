// What the program keeps for its user is private to that user: every folder
// it creates is 0700 and every file 0600. create_directories and the atomic
// writers of atomic_file.h use these modes unless a caller asks otherwise;
// the helpers below cover folders that an earlier build left wider and files
// that are opened rather than written whole (logs, recordings, databases).
//
//   if (auto made = create_private_folder(data_dir / "logs"); !made) ...
//   auto fd = open_private_file(data_dir / "logs/client.log", O_WRONLY | O_APPEND);
#pragma once

#include "common/error.h"

#include <sys/types.h>

#include <filesystem>

namespace telvo::common {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` and any missing parents 0700. When `dir` already exists and
// group or others have any access to it, it is narrowed to 0700 (an earlier
// build created folders 0755). Parents that existed are left alone.
Result<void> create_private_folder(const std::filesystem::path& dir);

// Opens `file` with `flags` (O_CREAT and O_CLOEXEC are added), creating it
// 0600; an existing file of this user that others can read is narrowed to
// 0600. Returns the descriptor, which the caller closes.
Result<int> open_private_file(const std::filesystem::path& file, int flags);

// Takes group and other access from `dir` and everything below it (folders
// and files that a library created with its own modes, such as the web
// view's storage). Links are not followed; entries that vanish meanwhile
// are skipped.
void narrow_private_tree(const std::filesystem::path& dir);

}  // namespace telvo::common
