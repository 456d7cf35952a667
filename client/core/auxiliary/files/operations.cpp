#include "auxiliary/files/operations.h"

#include "auxiliary/files/config.h"
#include "auxiliary/files/dir.h"
#include "auxiliary/files/folders.h"
#include "auxiliary/files/names.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace telvo::files {
namespace {

FileResult<FileOperationPage> list_page(const OpenFolder& folder, std::uint32_t offset, FileOperationPage page) {
  auto dir = DirReader::open_at(folder.fd.get());
  if (!dir) return std::unexpected(dir.error());
  std::uint32_t skip = offset;
  for (;;) {
    auto entry = dir->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    const DirEntry& e = **entry;
    // A name that cannot travel to the peer is left out rather than making
    // the whole folder unlistable.
    if (!e.utf8 || is_temp_name(e.name)) continue;
    auto st = dir->stat_entry(e.name);
    if (!st) return std::unexpected(st.error());
    if (!listable(*st) || !validate_filename(e.name)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (page.entries.size() >= kMaxListingEntries) {
      page.more = true;
      break;
    }
    page.entries.push_back(make_entry(e.name, *st));
  }
  return page;
}

// "\\name\\\\" with a plain server name: the name, else empty.
std::string bare_server(std::string_view path) {
  if (!path.starts_with("\\\\")) return {};
  std::string_view rest = path.substr(2);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 255) return {};
  bool alnum = false;
  for (char c : rest) {
    bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '.' && c != '_') return {};
    alnum = alnum || letter_or_digit;
  }
  return alnum ? std::string(rest) : std::string();
}

}  // namespace

FileResult<FileOperationPage> file_operation(const std::filesystem::path& folder,
                                             const FileOperationRequest& request) {
  auto open = open_folder(folder);
  if (!open) return std::unexpected(open.error());
  return file_operation(*open, request);
}

FileResult<FileOperationPage> file_operation(const OpenFolder& folder, const FileOperationRequest& request) {
  const int dir = folder.fd.get();
  FileOperationPage page;
  page.display_path = folder.path.string();
  const std::string& op = request.operation();
  if (op == "list") return list_page(folder, request.offset(), std::move(page));

  if (auto ok = validate_filename(request.name()); !ok) return std::unexpected(ok.error());
  const std::string& target = request.name();
  if (op == "mkdir") {
    if (::mkdirat(dir, target.c_str(), 0777) != 0) return std::unexpected(FileError::system(errno));
    return page;
  }
  struct stat st {};
  if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    if (err == ENOENT && op == "info") return page;
    return std::unexpected(FileError::system(err));
  }
  if (S_ISLNK(st.st_mode)) return file_fail("Symbolic links and reparse points are not supported");
  if (op == "info") {
    page.entries.push_back(make_entry(request.name(), st));
    return page;
  }
  if (op == "rename") {
    if (auto ok = validate_filename(request.new_name()); !ok) return std::unexpected(ok.error());
    if (S_ISDIR(st.st_mode)) return file_fail("Folder rename is not supported");
    const std::string& renamed = request.new_name();
    // A hard link never replaces an existing name, so nothing is overwritten.
    if (::linkat(dir, target.c_str(), dir, renamed.c_str(), 0) != 0) return std::unexpected(FileError::system(errno));
    if (::unlinkat(dir, target.c_str(), 0) != 0) {
      int err = errno;
      ::unlinkat(dir, renamed.c_str(), 0);
      return std::unexpected(FileError::system(err));
    }
    return page;
  }
  if (op == "delete") {
    int rc = ::unlinkat(dir, target.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    if (rc != 0) return std::unexpected(FileError::system(errno));
    return page;
  }
  return file_fail("Unsupported file operation");
}

FileResult<FileOperationPage> network_share_operation(std::string_view path, const FileOperationRequest& request) {
  std::string server = bare_server(path);
  if (!server.empty()) {
    if (request.operation() != "list") return file_fail("Open a network share before performing file operations");
    // Server shares are a facility of Windows networking, which this system
    // does not have.
    return file_fail("Cannot list network shares: " + common::errno_text(ENOTSUP) +
                     ". Enter \\\\server\\share directly if browsing is restricted.");
  }
  auto folder = validate_directory_path(path);
  if (!folder) return std::unexpected(folder.error());
  return file_operation(*folder, request);
}

std::vector<std::string> local_locations() {
  std::filesystem::path home = home_folder();
  std::vector<std::filesystem::path> candidates = {home, home / "Desktop", home / "Documents", home / "Downloads",
                                                   "/"};
  std::vector<std::filesystem::path> kept;
  for (auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) kept.push_back(candidate);
  }
  std::stable_sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<std::string> out;
  for (const auto& path : kept) out.push_back(path.string());
  return out;
}

FileResult<std::string> user_name_string() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  int err = ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found);
  if (err != 0) return std::unexpected(FileError::system(err));
  if (found == nullptr) return file_fail("No user name for this account");
  std::string name = found->pw_name;
  if (!common::is_valid_utf8(name)) return file_fail("Not valid unicode");
  return name;
}

}  // namespace telvo::files
