// File operations in one folder (list in pages, info, mkdir, rename, delete),
// network server shares, and the host's usual locations.
#pragma once

#include "auxiliary/files/error.h"
#include "auxiliary/files/open_folder.h"
#include "proto/session.pb.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::files {

// What a file operation returns; the engine copies it into a
// FileOperationResponse.
struct FileOperationPage {
  std::vector<FileEntry> entries;
  std::string display_path;
  bool more = false;
};

// Runs request.operation ("list", "info", "mkdir", "rename", "delete") in
// `folder`. Links are never followed: they are left out of pages and refused
// by the other operations. "list" pages hold at most 2000 entries from
// request.offset, in the system's order; entries whose names cannot travel
// (not UTF-8, refused by the name rule) are left out.
FileResult<FileOperationPage> file_operation(const std::filesystem::path& folder,
                                             const FileOperationRequest& request);
// The same in the folder that `folder` holds open: every step acts relative
// to its descriptor. Pages list only regular files and folders.
FileResult<FileOperationPage> file_operation(const OpenFolder& folder, const FileOperationRequest& request);

// "\\server" (a bare server name) lists that server's disk shares; any other
// path must be an absolute folder and the operation runs there.
FileResult<FileOperationPage> network_share_operation(std::string_view path, const FileOperationRequest& request);

// The home folder, its Desktop, Documents and Downloads, and the file-system
// root: those that exist as folders, sorted, without duplicates.
std::vector<std::string> local_locations();

// The name of the user this process runs as.
FileResult<std::string> user_name_string();

}  // namespace telvo::files
