#include "client_cli/file_manager/paths.h"

#include "auxiliary/files/text.h"

#include <algorithm>

namespace telvo::native_manager {
namespace {

bool windows_style(std::string_view p) { return p.find('\\') != std::string_view::npos || (p.size() > 1 && p[1] == ':'); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view drop_trailing(std::string_view s, std::string_view separators) {
  while (!s.empty() && separators.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string display_path(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':') return std::string(path.substr(4));
  return std::string(path);
}

std::string path_key(std::string_view path) {
  std::string d = display_path(path);
  if (windows_style(d)) {
    std::replace(d.begin(), d.end(), '/', '\\');
    while (!d.empty() && d.back() == '\\') d.pop_back();
    return files::unicode_lowercase(d);
  }
  while (!d.empty() && d.back() == '/') d.pop_back();
  return d;
}

std::string join_path(std::string_view folder, std::string_view name) {
  const char separator = folder.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string_view trimmed = drop_trailing(folder, "\\/");
  if (folder.empty()) return std::string(name);
  return std::string(trimmed) + separator + std::string(name);
}

std::string parent_path(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return parent_path(display_path(path));
  if (path.starts_with("\\\\")) {
    std::string_view rest = path;
    while (rest.starts_with('\\')) rest.remove_prefix(1);
    if (rest.find('\\') == std::string_view::npos) return std::string(path);
  }
  if (path == "/" || (path.size() == 3 && path[1] == ':')) return std::string(path);
  const char separator = path.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string_view trimmed = drop_trailing(path, "\\/");
  auto at = trimmed.rfind(separator);
  if (at == std::string_view::npos) return {};
  if (at == 0) return "/";
  if (trimmed[at - 1] == ':') return std::string(trimmed.substr(0, at + 1));
  return std::string(trimmed.substr(0, at));
}

bool is_root_path(std::string_view path) {
  const std::string d = display_path(path);
  if (d == "/") return true;
  if (d.size() == 3 && ascii_letter(d[0]) && d[1] == ':' && (d[2] == '\\' || d[2] == '/')) return true;
  constexpr std::string_view volumes = "/Volumes/";
  return d.starts_with(volumes) && d.size() > volumes.size() && d.find('/', volumes.size()) == std::string::npos;
}

std::vector<std::string> volume_roots(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (is_root_path(p)) out.push_back(p);
  }
  return out;
}

bool matches_wanted_name(std::string_view folder, const std::vector<std::string>& wanted, std::string_view name) {
  const std::string key = path_key(join_path(folder, name));
  for (const auto& w : wanted) {
    if (path_key(join_path(folder, w)) == key) return true;
  }
  return false;
}

std::optional<std::string> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

bool compare_entries(const Entry& a, const Entry& b, std::string_view key, bool descending) {
  if (a.directory != b.directory) return a.directory;
  int order = 0;
  if (key == "modified") {
    order = a.modified < b.modified ? -1 : (a.modified > b.modified ? 1 : 0);
  } else if (key == "size") {
    order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
  } else if (key == "type") {
    auto x = name_extension(a.name);
    auto y = name_extension(b.name);
    if (x.has_value() != y.has_value()) {
      order = x.has_value() ? 1 : -1;
    } else if (x) {
      const std::string lx = files::unicode_lowercase(*x);
      const std::string ly = files::unicode_lowercase(*y);
      order = lx < ly ? -1 : (lx > ly ? 1 : 0);
    }
  } else {
    const std::string lx = files::unicode_lowercase(a.name);
    const std::string ly = files::unicode_lowercase(b.name);
    order = lx < ly ? -1 : (lx > ly ? 1 : 0);
  }
  if (descending) order = -order;
  if (order != 0) return order < 0;
  return a.name < b.name;
}

void sort_entries(std::vector<Entry>& entries, std::string_view key, bool descending) {
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return compare_entries(a, b, key, descending); });
}

}  // namespace telvo::native_manager
