// What the threads of the file-window process share: FileWindowState behind
// one mutex, the copy jobs, and the handle the window holds
// (FileWindowWorker). The mutex is held only for short updates, never across
// an API request, a sleep or a channel wait, except where a job is queued.
#pragma once

#include "client_cli/file_manager/paths.h"
#include "client_cli/file_manager/session_url.h"
#include "common/channel.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::native_manager {

inline constexpr const char* kConnectingText = "Connecting\u2026";
inline constexpr const char* kReadyText = "Ready \u00b7 Copy into the folder shown in the opposite pane";
inline constexpr const char* kConnectionLostText = "Connection lost \u2014 close this window and reconnect";

struct PaneState {
  std::string path;
  std::string user;
  std::vector<std::string> locations;
  // Filled only in a snapshot: the locations that are volume roots.
  std::vector<std::string> volumes;
  std::vector<Entry> entries;
  std::vector<std::string> selection;
  std::string error;
  std::vector<std::string> history;
  std::uint64_t history_index = 0;
  std::string sort_key;
  std::uint64_t generation = 0;
  bool loading = false;
  bool has_more = false;
  bool native_paths = false;
  bool descending = false;
};

struct CopyJob {
  std::string source_folder;
  std::string destination_folder;
  std::vector<std::string> items;
  std::string state = "Queued";
  std::string message;
  std::vector<std::string> copied;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t id = 0;
  int source_side = 0;  // 0 LOCAL (upload), 1 REMOTE (download)
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t skipped = 0;
};

// The decision a running copy waits for.
struct CopyConflict {
  std::string name;
  std::string folder;
  bool is_folder = false;
  bool replaceable = false;
};

struct ConflictAnswer {
  std::string choice;
  bool all = false;
};

struct FileWindowState {
  std::optional<std::uint64_t> active_job;
  PaneState panes[2];
  std::vector<CopyJob> jobs;
  std::string status = kConnectingText;
  std::optional<CopyConflict> conflict;
  std::uint64_t focus_requests = 0;
  bool parent_gone = false;
  bool supports_pause = false;
};

struct SharedState {
  std::mutex mutex;
  FileWindowState state;
};

inline bool is_finished(const std::string& state) {
  return state == "Completed" || state == "Cancelled" || state == "Failed";
}

inline constexpr std::size_t kActionCapacity = 128;
inline constexpr std::size_t kJobCapacity = 128;
inline constexpr std::size_t kAnswerCapacity = 4;
inline constexpr std::size_t kMaxJobs = 200;

// The window's handle. The worker ends once the window has dropped it.
struct FileWindowWorker {
  common::Sender<nlohmann::json> actions;
  common::Sender<ConflictAnswer> answers;
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<int> alive;
};

// Starts the worker and job threads. Fails only when a thread cannot start.
common::Result<FileWindowWorker> start_worker(const SessionUrl& url);

// Every user action of the window; never waits.
void queue_ui_action(const FileWindowWorker& worker, const nlohmann::json& action);

// A copy of the state, each pane's `volumes` filled.
FileWindowState snapshot_state(const FileWindowWorker& worker);

// Reads standard input after the first line: "focus" lines raise
// focus_requests; the end of input (or a read error, or a line that is not
// UTF-8) sets parent_gone.
void watch_parent_input(std::istream& in, std::shared_ptr<SharedState> shared);

// Lists `path` in pane `side` (0 LOCAL, 1 REMOTE): the first page, or the
// next one with `append`; with `reveal`, pages on until those names are
// loaded and selects them.
common::Result<void> list_folder(const FileApiClient& api, SharedState& shared, int side, const std::string& path,
                                 bool append, const std::optional<std::vector<std::string>>& reveal);

// The "entries" member of a reply.
common::Result<std::vector<Entry>> reply_entries(const nlohmann::json& reply);
// A JSON array of entries.
common::Result<std::vector<Entry>> collect_entries(const nlohmann::json& array);

// One of the names under `folder` is, lies inside, or contains one of the
// job's items under its source folder.
bool job_overlaps(const CopyJob& job, std::string_view folder, const std::vector<std::string>& names);
void clear_finished_jobs(std::vector<CopyJob>& jobs);

// One job, on the job thread.
common::Result<void> run_copy_job(const FileApiClient& api, SharedState& shared, const CopyJob& job,
                                  common::Receiver<ConflictAnswer>& answers);

}  // namespace telvo::native_manager
