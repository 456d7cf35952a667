// The host's folders as the peer sees them, and folder listings.
//
// A requested folder is text: "" is the virtual root holding "Received" and
// (with a share folder) "Shared"; "Received/sub/dir" and "Shared/..." name
// folders below those roots; when navigation is not restricted an absolute
// path names any folder of the host. Every resolved folder is canonical and a
// real folder; below a root no segment may be a link. The open_ forms walk
// below a root from the root's descriptor, one segment at a time without
// following links, and hand back the final folder's descriptor: acting
// through it stays inside the root even when a checked folder is swapped for
// a link afterwards.
#pragma once

#include "auxiliary/files/config.h"
#include "auxiliary/files/error.h"
#include "auxiliary/files/open_folder.h"
#include "proto/session.pb.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::files {

// The listing entry of `name` from its metadata (links not followed): size 0
// for folders, the last-write time in whole seconds.
FileEntry make_entry(const std::string& name, const struct stat& st);

inline constexpr std::size_t kMaxListingEntries = 2000;
inline constexpr std::size_t kMaxRevealNames = 2000;
inline constexpr std::size_t kMaxRelativeFolderBytes = 4096;
inline constexpr std::size_t kMaxAbsoluteFolderBytes = 32768;

struct Listing {
  std::vector<FileEntry> entries;
  bool truncated = false;
};

// The folder a peer's request names, on the host side only. The path forms
// are for display; anything that acts in the folder uses the open_ forms.
FileResult<std::filesystem::path> resolve_remote_directory(const FileTransferConfig& config, bool is_host,
                                                           std::string_view requested);
FileResult<OpenFolder> open_remote_directory(const FileTransferConfig& config, bool is_host,
                                             std::string_view requested);

// An absolute folder path without ".." components, canonicalized; it must be
// an existing folder.
FileResult<std::filesystem::path> validate_directory_path(std::string_view text);

// `relative` ("a/b/c", or "" for the root itself) below `root`.
FileResult<std::filesystem::path> resolve_below_root(const std::filesystem::path& root,
                                                     std::string_view relative);
FileResult<OpenFolder> open_below_root(const std::filesystem::path& root, std::string_view relative);

// The listing that answers a browse request.
FileResult<Listing> browse_listing(const FileTransferConfig& config, bool is_host, std::string_view requested,
                                   const std::vector<std::string>& reveal);

// One folder: the named regular files first, then the other entries (only
// regular files and folders: no links, pipes, sockets or devices; no
// temporary receive files, no names the name rule refuses) up to 2000 in
// all; folders first, then by lower-case name.
FileResult<Listing> reveal_entries(const std::filesystem::path& folder, const std::vector<std::string>& reveal);
FileResult<Listing> reveal_entries(const OpenFolder& folder, const std::vector<std::string>& reveal);

// Whether a listing shows an entry of this type: regular files and folders.
inline bool listable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

}  // namespace telvo::files
