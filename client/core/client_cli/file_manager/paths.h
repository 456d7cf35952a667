// Path rules of the file window (text only, no file-system access) and the
// order of a pane's entries. Paths of either side may be Windows-style
// ("C:\Users", "\\server\share") or "/"-style.
#pragma once

#include "client_cli/file_manager/request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::native_manager {

using file_browser::Entry;

// Without the extended-length prefix: "\\?\UNC\srv\x" shows as "\\srv\x",
// "\\?\C:\x" as "C:\x"; anything else unchanged.
std::string display_path(std::string_view path);
// The form two paths are compared in: Windows-style paths with "\" only, no
// trailing "\" and lower-cased; others without trailing "/", case kept.
std::string path_key(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);
// "/", drive roots and bare server names are their own parents; a path
// with no separator has none (empty).
std::string parent_path(std::string_view path);
// "/", "C:\" or "c:/", "/Volumes/<name>".
bool is_root_path(std::string_view path);
// The paths of `paths` that are volume roots, in order.
std::vector<std::string> volume_roots(const std::vector<std::string>& paths);
// The entry `name` in `folder` is one of `wanted` (compared by path_key).
bool matches_wanted_name(std::string_view folder, const std::vector<std::string>& wanted, std::string_view name);

// Folders first; then by `key` ("modified", "size", "type", anything else
// the lower-cased name), reversed when `descending`; ties by the names'
// bytes, ascending.
bool compare_entries(const Entry& a, const Entry& b, std::string_view key, bool descending);
void sort_entries(std::vector<Entry>& entries, std::string_view key, bool descending);

// The text after the last "." of a name; none for names without a "." or
// whose only "." comes first, and for "..".
std::optional<std::string> name_extension(std::string_view name);

}  // namespace telvo::native_manager
