// The texts and small decisions of the file window that need no toolkit:
// list cells, headings, the progress and details of jobs, the choices of the
// conflict dialog, the window's placement and the file-icon cache.
#pragma once

#include "client_cli/file_manager/window_state.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::native_windows {

using native_manager::CopyConflict;
using native_manager::CopyJob;
using native_manager::Entry;

// "—" for 0 and for times that cannot be shown; else local "YYYY-MM-DD HH:MM".
std::string format_file_time(std::uint64_t seconds);
// "1023 B", "1.0 KB", ... "1024.0 TB".
std::string size_text(std::uint64_t bytes);
// "Folder", "PDF file", "File".
std::string type_text(const Entry& entry);
// "1.0 KB / 2.0 KB (50%)".
std::string progress_text(std::uint64_t done, std::uint64_t total);
// "LOCAL · User: name" and " · Loading…" while loading.
std::string heading_text(int side, const native_manager::PaneState& pane);
// The three lines of one job in the details box, each ended by CR LF.
std::string job_detail_lines(const CopyJob& job);
// The whole details box: the selected job only, or every job.
std::string job_details_text(const std::vector<CopyJob>& jobs, std::optional<std::uint64_t> selected);

struct DialogChoice {
  std::string label;
  std::string code;
};
// "Replace" (or "Merge folders" for two folders) only when replacing is
// offered, then "Skip", "Keep both", "Cancel".
std::vector<DialogChoice> conflict_choices(const CopyConflict& conflict);
// The two lines the conflict dialog shows.
std::string conflict_text(const CopyConflict& conflict);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// The window on a monitor's work area: 12 pixels in from its top-left
// corner, at most 1240 x 840.
Rect place_on_work_area(const Rect& work_area);

// The transfer queue's height for a client area `client_height` tall: 180
// below 540, else a third of the height, at most 340; expanded, all but
// 245 pixels, at least 180 (heights below 360 count as 360). Never more than
// leaves `others` pixels, the least the rest of the window needs: a taller
// queue would make the window grow, and its height follows the window.
int queue_height(int client_height, bool expanded, int others);

// Enter acts once per press: a held key reports further presses without a
// release in between, and those do nothing (holding Enter in a path box
// browses once).
class EnterKeyGate {
public:
  // True when this press is to act.
  bool press() {
    if (down_) return false;
    down_ = true;
    return true;
  }
  void release() { down_ = false; }

private:
  bool down_ = false;
};

// The icon of each file extension, asked once and kept (at most 512
// extensions); an extension without an icon is asked again next time.
class IconCache {
public:
  using Lookup = std::function<std::optional<std::string>(const std::string& extension)>;
  static constexpr std::size_t kMaxEntries = 512;

  explicit IconCache(Lookup lookup) : lookup_(std::move(lookup)) {}
  std::optional<std::string> file_icon_index(const std::string& extension);
  std::size_t size() const { return cache_.size(); }

private:
  Lookup lookup_;
  std::map<std::string, std::string> cache_;
};

// The icon of a row: the folder icon, the icon of the name's extension
// (lower-cased), or the generic file icon.
std::string row_icon(const Entry& entry, IconCache& icons, const std::string& folder_icon,
                     const std::string& file_icon);

}  // namespace telvo::native_windows
