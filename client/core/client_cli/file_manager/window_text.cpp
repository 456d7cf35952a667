#include "client_cli/file_manager/window_text.h"

#include "auxiliary/files/text.h"

#include <ctime>
#include <limits>

namespace telvo::native_windows {

namespace {
constexpr const char* kDash = "\u2014";
}

std::string format_file_time(std::uint64_t seconds) {
  if (seconds == 0) return kDash;
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return kDash;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return kDash;
  if (local.tm_year + 1900 > 9999) return kDash;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string type_text(const Entry& entry) {
  if (entry.directory) return "Folder";
  auto extension = native_manager::name_extension(entry.name);
  if (!extension) return "File";
  std::string upper = *extension;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper + " file";
}

std::string progress_text(std::uint64_t done, std::uint64_t total) {
  std::uint64_t percent = 0;
  if (total != 0) {
    const std::uint64_t product =
        done > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : done * 100;
    percent = std::min<std::uint64_t>(product / total, 100);
  }
  return size_text(done) + " / " + size_text(total) + " (" + std::to_string(percent) + "%)";
}

std::string heading_text(int side, const native_manager::PaneState& pane) {
  std::string text = std::string(side == 0 ? "LOCAL" : "REMOTE") + " \u00b7 User: " + pane.user;
  if (pane.loading) text += " \u00b7 Loading\u2026";
  return text;
}

namespace {
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}
}  // namespace

std::string job_detail_lines(const CopyJob& job) {
  return joined(job.items) + " | " + job.state + " | " + std::to_string(job.bytes_done) + " / " +
         std::to_string(job.bytes_total) + " bytes\r\n" + native_manager::display_path(job.source_folder) + " \u2192 " +
         native_manager::display_path(job.destination_folder) + "\r\n" + job.message + "\r\n";
}

std::string job_details_text(const std::vector<CopyJob>& jobs, std::optional<std::uint64_t> selected) {
  std::string out;
  for (const auto& job : jobs) {
    if (!selected || job.id == *selected) out += job_detail_lines(job);
  }
  return out;
}

std::vector<DialogChoice> conflict_choices(const CopyConflict& conflict) {
  std::vector<DialogChoice> out;
  if (conflict.replaceable) out.push_back({conflict.is_folder ? "Merge folders" : "Replace", "replace"});
  out.push_back({"Skip", "skip"});
  out.push_back({"Keep both", "keep"});
  out.push_back({"Cancel", "cancel"});
  return out;
}

std::string conflict_text(const CopyConflict& conflict) {
  return std::string(conflict.is_folder ? "The folder " : "The file ") + conflict.name + " already exists in\n" +
         native_manager::display_path(conflict.folder);
}

Rect place_on_work_area(const Rect& work) {
  Rect r;
  r.x = work.x + 12;
  r.y = work.y + 12;
  r.width = std::clamp(work.width - 24, 1, 1240);
  r.height = std::clamp(work.height - 24, 1, 840);
  return r;
}

int queue_height(int client_height, bool expanded, int others) {
  const int h = std::max(client_height, 360);
  const int rule = expanded ? std::max(h - 245, 180) : (h < 540 ? 180 : std::min(h / 3, 340));
  return std::max(0, std::min(rule, client_height - others));
}

std::optional<std::string> IconCache::file_icon_index(const std::string& extension) {
  if (auto it = cache_.find(extension); it != cache_.end()) return it->second;
  auto found = lookup_(extension);
  if (!found || found->empty()) return std::nullopt;
  if (cache_.size() < kMaxEntries) cache_.emplace(extension, *found);
  return found;
}

std::string row_icon(const Entry& entry, IconCache& icons, const std::string& folder_icon,
                     const std::string& file_icon) {
  if (entry.directory) return folder_icon;
  auto extension = native_manager::name_extension(entry.name);
  if (!extension || extension->empty()) return file_icon;
  return icons.file_icon_index(files::unicode_lowercase(*extension)).value_or(file_icon);
}

}  // namespace telvo::native_windows
