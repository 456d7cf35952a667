#include "client_cli/file_manager/actions.h"

#include "auxiliary/files/folders.h"
#include "auxiliary/files/names.h"
#include "auxiliary/files/operations.h"
#include "common/utf8.h"
#include "runtime/files/files.h"
#include "runtime/files/json.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace telvo::file_browser {
namespace {

using Reply = std::expected<nlohmann::json, std::string>;
namespace fs = std::filesystem;

std::unexpected<std::string> failed(std::string text) { return std::unexpected(std::move(text)); }

// The absolute, final form of a local folder (links followed); relative
// paths are taken from the current folder.
std::expected<fs::path, std::string> resolve_local(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path.empty() ? fs::path(".") : path, ec);
  if (ec) return failed(ec.message());
  return resolved;
}

std::expected<void, std::string> check_name(std::string_view name) {
  if (auto ok = files::validate_filename(name); !ok) return failed(ok.error().text());
  return {};
}

nlohmann::json local_entry(const FileEntry& e) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = e.name();
  out["size"] = e.size();
  out["directory"] = e.is_directory();
  return out;
}

nlohmann::json operation_entry(const FileEntry& e) {
  nlohmann::json out = local_entry(e);
  out["modified"] = e.modified();
  return out;
}

nlohmann::json revision_reply(std::uint64_t revision) {
  nlohmann::json out = nlohmann::json::object();
  out["revision"] = revision;
  return out;
}

nlohmann::json ok_reply() {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = true;
  return out;
}

Reply start_transfer(const FileApiState& state, files::FileCommand command) {
  auto revision = files::start_browser_transfer(*state.files, std::move(command));
  if (!revision) return failed(revision.error().message());
  return revision_reply(*revision);
}

Reply copy(const FileApiState& state, const Request& r) {
  if (auto ok = check_name(r.name); !ok) return failed(ok.error());
  if (auto ok = check_name(r.target); !ok) return failed(ok.error());
  if (r.directory.empty()) return failed("Open an authorized host folder first");
  auto folder = resolve_local(r.path);
  if (!folder) return failed(folder.error());
  return start_transfer(state, files::FileCommand::BrowserCopy{*folder, r.directory, r.name, r.target,
                                                               /*upload=*/!r.remote, r.replace});
}

Reply send(const FileApiState& state, const Request& r) {
  if (auto ok = check_name(r.name); !ok) return failed(ok.error());
  if (r.directory.empty()) return failed("Open a host folder first");
  return start_transfer(state, files::FileCommand::SendToFolder{fs::path(r.path) / r.name, r.directory, r.replace});
}

Reply download(const FileApiState& state, const Request& r) {
  if (auto ok = check_name(r.name); !ok) return failed(ok.error());
  auto folder = resolve_local(r.path);
  if (!folder) return failed(folder.error());
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return failed("Choose a local folder");
  struct stat st{};
  if (!r.replace && ::lstat((*folder / r.name).c_str(), &st) == 0) {
    nlohmann::json out = nlohmann::json::object();
    out["conflict"] = true;
    return out;
  }
  return start_transfer(state, files::FileCommand::Download{r.name, r.directory, *folder, r.replace});
}

Reply browse(const FileApiState& state, const Request& r) {
  if (r.reveal.size() > files::kMaxRevealNames) return failed("Too many files to reveal");
  for (const auto& name : r.reveal) {
    if (auto ok = check_name(name); !ok) return failed(ok.error());
  }
  const std::uint64_t generation = files::state_snapshot(*state.files).browser_generation;
  files::post_command(*state.files, files::FileCommand::Browse{r.path, r.reveal});
  nlohmann::json out = nlohmann::json::object();
  out["generation"] = generation;
  return out;
}

Reply set_paused(const FileApiState& state, bool paused) {
  if (auto ok = files::set_paused(*state.files, paused); !ok) return failed(ok.error().message());
  return ok_reply();
}

Reply local(const FileApiState& state, const Request& r) {
  auto folder = resolve_local(r.path.empty() ? state.local_home : fs::path(r.path));
  if (!folder) return failed(folder.error());
  auto listing = files::reveal_entries(*folder, r.reveal);
  if (!listing) return failed(listing.error().text());
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : listing->entries) entries.push_back(local_entry(e));
  nlohmann::json out = nlohmann::json::object();
  out["path"] = lossy_utf8(folder->string());
  if (folder->has_relative_path()) {
    out["parent"] = lossy_utf8(folder->parent_path().string());
  } else {
    out["parent"] = nullptr;
  }
  out["truncated"] = listing->truncated;
  out["entries"] = std::move(entries);
  return out;
}

Reply operation(const FileApiState& state, const Request& r) {
  FileOperationRequest request;
  request.set_operation(r.operation);
  request.set_directory(r.directory);
  request.set_name(r.name);
  request.set_new_name(r.target);
  request.set_offset(r.offset);
  FileOperationResponse response;
  if (r.remote) {
    auto answer = files::remote_operation(*state.files, std::move(request));
    if (!answer) return failed(answer.error().message());
    response = std::move(*answer);
  } else {
    const std::string folder = r.path.empty() ? state.local_home.string() : r.path;
    auto page = files::network_share_operation(folder, request);
    if (!page) return failed(page.error().text());
    for (auto& e : page->entries) *response.add_entries() = std::move(e);
    response.set_display_path(std::move(page->display_path));
    response.set_more(page->more);
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : response.entries()) entries.push_back(operation_entry(e));
  nlohmann::json roots = nlohmann::json::array();
  for (const auto& l : response.locations()) roots.push_back(lossy_utf8(l));
  nlohmann::json out = nlohmann::json::object();
  out["path"] = lossy_utf8(response.display_path());
  out["more"] = response.more();
  out["user"] = lossy_utf8(response.user_name());
  out["roots"] = std::move(roots);
  out["home"] = lossy_utf8(response.home_directory());
  out["native_paths"] = response.native_paths();
  out["supports_pause"] = response.supports_pause();
  out["entries"] = std::move(entries);
  return out;
}

Reply locations(const FileApiState& state) {
  std::vector<fs::path> places = {state.local_home};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') places.emplace_back(home);
  for (auto& l : files::local_locations()) places.emplace_back(std::move(l));
  nlohmann::json roots = nlohmann::json::array();
  for (const auto& p : sort_locations(std::move(places))) {
    if (!common::is_valid_utf8(p.native())) return failed(kRequestFailedText);
    roots.push_back(p.native());
  }
  auto user = files::user_name_string();
  nlohmann::json out = nlohmann::json::object();
  out["roots"] = std::move(roots);
  out["user"] = user ? *user : std::string("unknown");
  return out;
}

// Folder names compare without regard to ASCII case first and by their
// bytes after that, so two names that differ only in case stay apart.
int compare_component(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const unsigned char x = static_cast<unsigned char>(fold(a[i]));
    const unsigned char y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t taken = 0;
    for (std::size_t len = 1; len <= 4 && i + len <= text.size(); ++len) {
      if (common::is_valid_utf8(text.substr(i, len))) {
        taken = len;
        break;
      }
    }
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(text.substr(i, taken));
      i += taken;
    }
  }
  return out;
}

std::vector<fs::path> sort_locations(std::vector<fs::path> paths) {
  std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
  for (auto& p : paths) keyed.emplace_back(components(p), std::move(p));
  auto less = [](const auto& a, const auto& b) {
    const auto& x = a.first;
    const auto& y = b.first;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      if (int c = compare_component(x[i], y[i]); c != 0) return c < 0;
    }
    return x.size() < y.size();
  };
  std::stable_sort(keyed.begin(), keyed.end(), less);
  std::vector<fs::path> out;
  const std::vector<std::string>* previous = nullptr;
  for (auto& [key, path] : keyed) {
    if (previous != nullptr && *previous == key) continue;
    previous = &key;
    // A trailing separator makes no difference to the place.
    std::string text = path.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    out.emplace_back(std::move(text));
  }
  return out;
}

std::expected<nlohmann::json, std::string> run_action(const FileApiState& state, const Request& r) {
  const std::string& a = r.action;
  if (a == "copy") return copy(state, r);
  if (a == "send") return send(state, r);
  if (a == "download") return download(state, r);
  if (a == "browse") return browse(state, r);
  if (a == "status") return files::state_json(*state.files);
  if (a == "cancel") {
    files::post_command(*state.files, files::FileCommand::Cancel{});
    return ok_reply();
  }
  if (a == "pause") return set_paused(state, true);
  if (a == "resume") return set_paused(state, false);
  if (a == "local") return local(state, r);
  if (a == "operation") return operation(state, r);
  if (a == "locations") return locations(state);
  return failed("Unknown file manager action");
}

}  // namespace telvo::file_browser
