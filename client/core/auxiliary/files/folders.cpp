#include "auxiliary/files/folders.h"

#include "auxiliary/files/dir.h"
#include "auxiliary/files/names.h"
#include "auxiliary/files/text.h"
#include "common/atomic_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace telvo::files {

FileEntry make_entry(const std::string& name, const struct stat& st) {
  FileEntry entry;
  entry.set_name(name);
  bool dir = S_ISDIR(st.st_mode);
  entry.set_is_directory(dir);
  entry.set_size(dir ? 0 : static_cast<std::uint64_t>(st.st_size));
  entry.set_modified(unix_seconds(st.st_mtim));
  return entry;
}
namespace {

FileEntry root_entry(const char* name) {
  FileEntry entry;
  entry.set_name(name);
  entry.set_is_directory(true);
  return entry;
}

FileResult<std::filesystem::path> canonical_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::canonical(path, ec);
  if (ec) return file_fail(ec.message());
  return out;
}

}  // namespace

FileResult<std::filesystem::path> validate_directory_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxAbsoluteFolderBytes || text.find('\0') != std::string_view::npos) {
    return file_fail("Invalid directory path");
  }
  if (text.front() != '/') return file_fail("Choose an absolute folder path");
  std::filesystem::path path{std::string(text)};
  for (const auto& part : path) {
    if (part == "..") return file_fail("Parent traversal is not accepted; navigate with Up");
  }
  auto canonical = canonical_of(path);
  if (!canonical) return canonical;
  std::error_code ec;
  if (!std::filesystem::is_directory(*canonical, ec)) return file_fail("Path is not a folder");
  return canonical;
}

FileResult<OpenFolder> open_below_root(const std::filesystem::path& root, std::string_view relative) {
  auto folder = open_folder(root);
  if (!folder) return folder;
  if (relative.empty()) return folder;
  if (relative.size() > kMaxRelativeFolderBytes) return file_fail("Directory path is too long");
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    std::string_view segment = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (auto ok = validate_filename(segment); !ok) return std::unexpected(ok.error());
    const std::string name(segment);
    struct stat st {};
    if (::fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(FileError::system(errno));
    }
    if (!S_ISDIR(st.st_mode)) return file_fail("Only real directories can be browsed");
    // The segment is opened, not looked up by path again: a folder swapped
    // for a link since the check is refused here.
    int next = ::openat(folder->fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      if (err == ELOOP || err == ENOTDIR) return file_fail("Only real directories can be browsed");
      return std::unexpected(FileError::system(err));
    }
    folder->fd.reset(next);
    folder->path /= name;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return folder;
}

FileResult<std::filesystem::path> resolve_below_root(const std::filesystem::path& root,
                                                     std::string_view relative) {
  auto folder = open_below_root(root, relative);
  if (!folder) return std::unexpected(folder.error());
  return folder->path;
}

FileResult<OpenFolder> open_remote_directory(const FileTransferConfig& config, bool is_host,
                                             std::string_view requested) {
  if (!is_host) return file_fail("Only the host exposes remote directories");
  if (!config.restrict_file_navigation && requested.starts_with('/')) {
    auto path = validate_directory_path(requested);
    if (!path) return std::unexpected(path.error());
    return open_folder(*path);
  }
  std::size_t slash = requested.find('/');
  std::string_view root = requested.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : requested.substr(slash + 1);
  if (root == "Shared") {
    if (!config.share_dir) return file_fail("Host has not configured --share-dir");
    return open_below_root(*config.share_dir, rest);
  }
  if (root == "Received") {
    if (auto made = common::create_directories(config.receive_dir, 0755); !made) {
      // With restricted navigation the peer learns no path of the host.
      if (config.restrict_file_navigation) {
        const auto& chain = made.error().chain();
        return file_fail("Cannot create folder" + (chain.size() > 1 ? ": " + chain.back() : std::string()));
      }
      return std::unexpected(FileError(made.error()));
    }
    return open_below_root(config.receive_dir, rest);
  }
  return file_fail("Choose Shared or Received on the host");
}

FileResult<std::filesystem::path> resolve_remote_directory(const FileTransferConfig& config, bool is_host,
                                                           std::string_view requested) {
  auto folder = open_remote_directory(config, is_host, requested);
  if (!folder) return std::unexpected(folder.error());
  return folder->path;
}

FileResult<Listing> reveal_entries(const std::filesystem::path& folder, const std::vector<std::string>& reveal) {
  if (reveal.size() > kMaxRevealNames) return file_fail("Too many files to reveal");
  auto open = open_folder(folder);
  if (!open) return std::unexpected(open.error());
  return reveal_entries(*open, reveal);
}

FileResult<Listing> reveal_entries(const OpenFolder& folder, const std::vector<std::string>& reveal) {
  if (reveal.size() > kMaxRevealNames) return file_fail("Too many files to reveal");
  auto dir = DirReader::open_at(folder.fd.get());
  if (!dir) return std::unexpected(dir.error());

  Listing listing;
  std::set<std::string> revealed;
  for (const auto& name : reveal) {
    if (auto ok = validate_filename(name); !ok) return std::unexpected(ok.error());
    if (revealed.contains(name)) continue;
    auto st = dir->stat_entry(name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    revealed.insert(name);
    listing.entries.push_back(make_entry(name, *st));
  }
  for (;;) {
    auto entry = dir->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    const DirEntry& e = **entry;
    if (!e.utf8 || revealed.contains(e.name) || is_temp_name(e.name) || !validate_filename(e.name)) continue;
    auto st = dir->stat_entry(e.name);
    if (!st) return std::unexpected(st.error());
    if (!listable(*st)) continue;
    if (listing.entries.size() >= kMaxListingEntries) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back(make_entry(e.name, *st));
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    keys.emplace_back(unicode_lowercase(listing.entries[i].name()), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool a_dir = listing.entries[a.second].is_directory();
    bool b_dir = listing.entries[b.second].is_directory();
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(std::move(listing.entries[key.second]));
  listing.entries = std::move(sorted);
  return listing;
}

FileResult<Listing> browse_listing(const FileTransferConfig& config, bool is_host, std::string_view requested,
                                   const std::vector<std::string>& reveal) {
  if (requested.empty()) {
    Listing root;
    root.entries.push_back(root_entry("Received"));
    if (config.share_dir) root.entries.push_back(root_entry("Shared"));
    return root;
  }
  auto folder = open_remote_directory(config, is_host, requested);
  if (!folder) return std::unexpected(folder.error());
  return reveal_entries(*folder, reveal);
}

}  // namespace telvo::files
