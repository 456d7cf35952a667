// The host's share folder: the regular files directly inside it, listed and
// opened without ever following a link. The opening routine also opens the
// sources of file-manager uploads and of downloads the host serves from its
// folders.
#pragma once

#include "auxiliary/files/error.h"
#include "auxiliary/files/fd.h"
#include "auxiliary/files/open_folder.h"
#include "proto/session.pb.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace telvo::files {

inline constexpr std::size_t kMaxSharedFiles = 100;

struct SharedListing {
  std::vector<FileEntry> files;  // sorted by name bytes
  bool truncated = false;
};

// At most 100 shareable files (regular, valid names, at most 1 TiB), the
// first ones the system returns, sorted by their names' bytes.
FileResult<SharedListing> list_shared_files(const std::filesystem::path& folder);

// Opens `name` inside `folder` for reading. Refuses names that fail the name
// rule, links ("Reparse points are not shared") and anything but a regular
// file ("Only regular shared files are available").
FileResult<UniqueFd> open_shared_file(const std::filesystem::path& folder, std::string_view name);
// The same inside a folder held open.
FileResult<UniqueFd> open_shared_file(const OpenFolder& folder, std::string_view name);

}  // namespace telvo::files
