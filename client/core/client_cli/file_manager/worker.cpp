// The worker thread of the file window (commands, pane listings, the idle
// status poll), the job thread's loop, the window's action queue and the
// parent watcher.
#include "client_cli/file_manager/window_state.h"

#include "common/utf8.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace telvo::native_manager {
namespace {

using nlohmann::json;
using Lock = std::lock_guard<std::mutex>;

constexpr auto kIdleWait = std::chrono::seconds(2);
constexpr std::size_t kMaxRevealEntries = 100000;

std::unexpected<common::Error> fail_text(std::string text) { return std::unexpected(common::Error(std::move(text))); }

// A number counts only when it is a non-negative whole number.
std::optional<std::uint64_t> whole_number(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::vector<std::string>> text_list(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

int side_of(const json& action) {
  auto side = whole_number(action, "side");
  return side && *side > 0 ? 1 : 0;
}

std::vector<std::string> prune_selection(const std::vector<std::string>& selection, const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& name : selection) {
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })) out.push_back(name);
  }
  return out;
}

bool listing_holds_all(const std::string& folder, const std::vector<Entry>& entries,
                       const std::vector<std::string>& reveal) {
  for (const auto& name : reveal) {
    const std::string key = path_key(join_path(folder, name));
    bool found = std::any_of(entries.begin(), entries.end(),
                             [&](const Entry& e) { return path_key(join_path(folder, e.name)) == key; });
    if (!found) return false;
  }
  return true;
}

struct PaneClipboard {
  int pane = 0;
  std::string folder;
  std::vector<std::string> names;
};

class Worker {
public:
  Worker(common::Receiver<json> actions, common::Sender<CopyJob> jobs, SessionUrl url,
         std::shared_ptr<SharedState> shared, std::weak_ptr<int> alive)
      : actions_(std::move(actions)), jobs_(std::move(jobs)), api_(std::move(url)), shared_(std::move(shared)),
        alive_(std::move(alive)) {}

  void run() {
    start();
    for (;;) {
      auto action = actions_.recv_for(kIdleWait);
      if (action) {
        const int side = side_of(*action);
        if (auto done = handle(*action, side); !done) {
          Lock lock(shared_->mutex);
          FileWindowState& s = shared_->state;
          s.status = done.error().message();
          s.panes[side].error = done.error().message();
          s.panes[side].loading = false;
          s.panes[side].generation += 1;
        }
        continue;
      }
      if (actions_.is_closed() || alive_.expired()) return;
      {
        Lock lock(shared_->mutex);
        if (shared_->state.parent_gone) return;
      }
      auto status = api_.post_api(json{{"action", "status"}});
      if (!status || is_true(*status, "closed")) {
        Lock lock(shared_->mutex);
        shared_->state.status = kConnectionLostText;
      }
    }
  }

private:
  void set_status(const std::string& text) {
    Lock lock(shared_->mutex);
    shared_->state.status = text;
  }

  void start() {
    auto local = api_.post_api(json{{"action", "locations"}});
    if (!local) return set_status(local.error());
    auto remote = api_.build_api_request(true, "capabilities", "", "", "", 0);
    if (!remote) return set_status(remote.error());
    {
      Lock lock(shared_->mutex);
      FileWindowState& s = shared_->state;
      s.supports_pause = is_true(*remote, "supports_pause");
      const json* replies[2] = {&*local, &*remote};
      for (int side = 0; side < 2; ++side) {
        s.panes[side].user = text_member(*replies[side], "user").value_or("Unavailable");
        s.panes[side].locations = text_list(*replies[side], "roots").value_or(std::vector<std::string>{});
      }
      s.panes[0].native_paths = true;
      s.panes[1].native_paths = is_true(*remote, "native_paths");
    }
    if (auto listed = list_folder(api_, *shared_, 0, "", false, std::nullopt); !listed) {
      return set_status(listed.error().message());
    }
    if (auto listed = list_folder(api_, *shared_, 1, text_member(*remote, "home").value_or(""), false, std::nullopt);
        !listed) {
      return set_status(listed.error().message());
    }
  }

  common::Result<void> handle(const json& command, int side) {
    const std::string action = text_member(command, "action").value_or("");
    if (action == "up" || action == "back" || action == "forward" || action == "open" || action == "browse" ||
        action == "more") {
      return navigate(action, command, side);
    }
    if (action == "refresh") return refresh(command, side);
    if (action == "reveal") return reveal(command, side);
    if (action == "sort") {
      sort(command, side);
      return {};
    }
    if (action == "clipboard") {
      Lock lock(shared_->mutex);
      const PaneState& pane = shared_->state.panes[side];
      clipboard_ = PaneClipboard{side, pane.path, pane.selection};
      return {};
    }
    if (action == "copy" || action == "paste" || action == "retry") return queue_job(action, command, side);
    if (action == "clear") {
      Lock lock(shared_->mutex);
      clear_finished_jobs(shared_->state.jobs);
      return {};
    }
    if (action == "mkdir" || action == "rename" || action == "delete") return file_operation(action, command, side);
    return {};  // unknown actions are ignored
  }

  PaneState pane_copy(int side) {
    Lock lock(shared_->mutex);
    return shared_->state.panes[side];
  }

  common::Result<void> navigate(const std::string& action, const json& command, int side) {
    const PaneState pane = pane_copy(side);
    std::string folder = pane.path;
    std::optional<std::vector<std::string>> reveal;
    std::optional<std::uint64_t> moved_to;
    if (action == "more") {
      auto path = text_member(command, "path");
      if (!pane.has_more || (path && *path != pane.path)) return {};
    } else if (action == "up") {
      std::string parent = parent_path(pane.path);
      if (path_key(parent) != path_key(pane.path)) {
        std::string shown = display_path(pane.path);
        while (!shown.empty() && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
        auto cut = shown.find_last_of("\\/");
        reveal = std::vector<std::string>{cut == std::string::npos ? shown : shown.substr(cut + 1)};
        folder = parent;
      }
    } else if (action == "back") {
      if (pane.history_index > 0 && pane.history_index - 1 < pane.history.size()) {
        moved_to = pane.history_index - 1;
        folder = pane.history[*moved_to];
      }
    } else if (action == "forward") {
      if (pane.history_index + 1 < pane.history.size()) {
        moved_to = pane.history_index + 1;
        folder = pane.history[*moved_to];
      }
    } else if (action == "open") {
      for (const Entry& e : pane.entries) {
        if (std::find(pane.selection.begin(), pane.selection.end(), e.name) == pane.selection.end()) continue;
        if (!e.directory) return {};
        folder = join_path(pane.path, e.name);
        break;
      }
    } else if (action == "browse") {
      folder = text_member(command, "path").value_or("");
    }
    if (auto listed = list_folder(api_, *shared_, side, folder, action == "more", reveal); !listed) return listed;
    Lock lock(shared_->mutex);
    PaneState& now = shared_->state.panes[side];
    if (moved_to) {
      now.history_index = *moved_to;
    } else if (now.history_index >= now.history.size() || now.history[now.history_index] != now.path) {
      if (now.history_index < now.history.size()) now.history.resize(now.history_index + 1);
      now.history.push_back(now.path);
      now.history_index = now.history.size() - 1;
    }
    return {};
  }

  common::Result<void> refresh(const json& command, int side) {
    auto reply = side == 0 ? api_.post_api(json{{"action", "locations"}})
                           : api_.build_api_request(true, "capabilities", "", "", "", 0);
    if (!reply) return fail_text(reply.error());
    {
      Lock lock(shared_->mutex);
      shared_->state.panes[side].locations = text_list(*reply, "roots").value_or(std::vector<std::string>{});
    }
    return navigate("refresh", command, side);
  }

  common::Result<void> reveal(const json& command, int side) {
    const std::string path = text_member(command, "path").value_or("");
    {
      Lock lock(shared_->mutex);
      if (shared_->state.panes[side].path != path) return {};
    }
    auto names = text_list(command, "names");
    if (!names) return fail_text("\"names\" must be a list of texts");
    return list_folder(api_, *shared_, side, path, false, *names);
  }

  void sort(const json& command, int side) {
    const std::string key = text_member(command, "key").value_or("name");
    Lock lock(shared_->mutex);
    PaneState& pane = shared_->state.panes[side];
    if (is_true(command, "toggle")) {
      pane.descending = key == pane.sort_key ? !pane.descending : false;
    } else {
      pane.descending = is_true(command, "descending");
    }
    pane.sort_key = key;
    sort_entries(pane.entries, pane.sort_key, pane.descending);
    pane.generation += 1;
  }

  common::Result<void> queue_job(const std::string& action, const json& command, int side) {
    // Held across the send, so that a job is listed exactly when it was
    // queued and two jobs cannot both pass the overlap check.
    Lock lock(shared_->mutex);
    FileWindowState& s = shared_->state;
    if (s.jobs.size() >= kMaxJobs) return fail_text("Clear finished jobs before adding more");
    CopyJob job;
    if (action == "copy") {
      job.source_folder = s.panes[side].path;
      job.items = s.panes[side].selection;
      job.source_side = side;
      job.destination_folder = text_member(command, "destination").value_or(s.panes[1 - side].path);
    } else if (action == "paste") {
      if (!clipboard_) return fail_text("Copy a selection first");
      if (clipboard_->pane == side) return fail_text("Paste in the other pane");
      job.source_folder = clipboard_->folder;
      job.items = clipboard_->names;
      job.source_side = clipboard_->pane;
      job.destination_folder = s.panes[side].path;
    } else {
      const std::uint64_t id = whole_number(command, "id").value_or(0);
      auto found = std::find_if(s.jobs.begin(), s.jobs.end(), [&](const CopyJob& j) { return j.id == id; });
      if (found == s.jobs.end()) return fail_text("Select a job");
      job.source_folder = found->source_folder;
      job.items = found->items;
      job.source_side = found->source_side;
      job.destination_folder = found->destination_folder;
    }
    if (job.items.empty() || job.destination_folder.empty()) {
      return fail_text("Select items and open a destination folder");
    }
    for (const CopyJob& other : s.jobs) {
      if (other.source_side == job.source_side && !is_finished(other.state) &&
          job_overlaps(other, job.source_folder, job.items)) {
        return fail_text("A selected file or folder is already queued or transferring");
      }
    }
    job.id = next_job_id_++;
    if (jobs_.try_send(job) != common::TrySend::Ok) return fail_text("Copy queue full");
    s.jobs.push_back(std::move(job));
    return {};
  }

  common::Result<void> file_operation(const std::string& action, const json& command, int side) {
    const PaneState pane = pane_copy(side);
    const std::string folder = text_member(command, "path").value_or(pane.path);
    std::string entry;
    if (action == "mkdir") {
      auto name = text_member(command, "name");
      if (!name) return fail_text("Name required");
      entry = *name;
    } else if (auto given = text_member(command, "entry")) {
      entry = *given;
    } else if (!pane.selection.empty()) {
      entry = pane.selection.front();
    } else {
      return fail_text("Select an item");
    }
    const std::string target = action == "mkdir" ? entry : text_member(command, "name").value_or("");
    auto done = api_.build_api_request(side == 1, action, folder, entry, target, 0);
    if (!done) return fail_text(done.error());
    if (folder != pane.path) return {};
    return list_folder(api_, *shared_, side, folder, false, std::nullopt);
  }

  common::Receiver<json> actions_;
  common::Sender<CopyJob> jobs_;
  FileApiClient api_;
  std::shared_ptr<SharedState> shared_;
  std::weak_ptr<int> alive_;
  std::optional<PaneClipboard> clipboard_;
  std::uint64_t next_job_id_ = 0;
};

void run_jobs(common::Receiver<CopyJob> jobs, common::Receiver<ConflictAnswer> answers, common::Sender<json> actions,
              SessionUrl url, std::shared_ptr<SharedState> shared) {
  const FileApiClient api(std::move(url));
  while (auto job = jobs.recv()) {
    if (job->cancel->load()) continue;  // cancelled while it waited
    {
      Lock lock(shared->mutex);
      shared->state.active_job = job->id;
    }
    auto result = run_copy_job(api, *shared, *job, answers);
    if (!result) {
      (void)api.post_api(json{{"action", "cancel"}});
      // Wait for the engine to settle before the next job starts.
      for (int i = 0; i < 100; ++i) {
        auto status = api.post_api(json{{"action", "status"}});
        if (!status || is_true(*status, "closed")) break;
        auto busy = status->find("busy");
        if (busy != status->end() && busy->is_boolean() && !busy->get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    std::vector<std::string> copied;
    {
      Lock lock(shared->mutex);
      FileWindowState& s = shared->state;
      s.active_job.reset();
      s.conflict.reset();
      for (CopyJob& listed : s.jobs) {
        if (listed.id != job->id) continue;
        if (result) {
          listed.state = "Completed";
          listed.message = "Copy finished; " + std::to_string(listed.skipped) + " items skipped";
        } else {
          listed.state = job->cancel->load() ? "Cancelled" : "Failed";
          listed.message = result.error().message();
        }
        copied = listed.copied;
        break;
      }
    }
    (void)actions.try_send(json{{"action", "reveal"},
                                {"side", 1 - job->source_side},
                                {"path", job->destination_folder},
                                {"names", copied}});
  }
}

}  // namespace

common::Result<std::vector<Entry>> collect_entries(const json& array) {
  if (!array.is_array()) return fail_text("invalid type: expected a sequence of entries");
  return file_browser::parse_entries(array.dump(-1, ' ', false, json::error_handler_t::replace));
}

common::Result<std::vector<Entry>> reply_entries(const json& reply) {
  if (!reply.is_object() || !reply.contains("entries")) return fail_text("missing field `entries`");
  return collect_entries(reply["entries"]);
}

common::Result<void> list_folder(const FileApiClient& api, SharedState& shared, int side, const std::string& path,
                                 bool append, const std::optional<std::vector<std::string>>& reveal) {
  std::size_t held = 0;
  {
    Lock lock(shared.mutex);
    shared.state.panes[side].loading = true;
    held = shared.state.panes[side].entries.size();
  }
  const std::size_t base = append ? held : 0;
  auto reply = api.build_api_request(side == 1, "list", path, "", "", static_cast<std::uint32_t>(base));
  if (!reply) return fail_text(reply.error());
  auto gathered = reply_entries(*reply);
  if (!gathered) return std::unexpected(gathered.error());
  bool native = false;
  {
    Lock lock(shared.mutex);
    native = shared.state.panes[side].native_paths;
  }
  std::string folder = path;
  if (native) folder = text_member(*reply, "path").value_or(path);
  bool more = is_true(*reply, "more");
  if (reveal) {
    while (more && gathered->size() < kMaxRevealEntries && !listing_holds_all(folder, *gathered, *reveal)) {
      auto page = api.build_api_request(side == 1, "list", folder, "", "", static_cast<std::uint32_t>(base + gathered->size()));
      if (!page) return fail_text(page.error());
      auto entries = reply_entries(*page);
      if (!entries) return std::unexpected(entries.error());
      if (entries->empty()) return fail_text("Folder listing did not advance");
      gathered->insert(gathered->end(), entries->begin(), entries->end());
      more = is_true(*page, "more");
    }
  }
  Lock lock(shared.mutex);
  FileWindowState& s = shared.state;
  PaneState& pane = s.panes[side];
  if (append) {
    pane.entries.insert(pane.entries.end(), gathered->begin(), gathered->end());
  } else {
    pane.entries = std::move(*gathered);
  }
  if (pane.entries.size() > 1) sort_entries(pane.entries, pane.sort_key, pane.descending);
  if (folder != pane.path) pane.selection.clear();
  pane.path = folder;
  if (reveal) {
    pane.selection.clear();
    for (const Entry& e : pane.entries) {
      if (matches_wanted_name(folder, *reveal, e.name)) pane.selection.push_back(e.name);
    }
  }
  if (pane.history.empty()) pane.history.push_back(folder);
  pane.selection = prune_selection(pane.selection, pane.entries);
  pane.loading = false;
  pane.error.clear();
  pane.has_more = more;
  pane.generation += 1;
  s.status = kReadyText;
  return {};
}

common::Result<FileWindowWorker> start_worker(const SessionUrl& url) {
  auto [action_tx, action_rx] = common::make_channel<json>(kActionCapacity);
  auto [job_tx, job_rx] = common::make_channel<CopyJob>(kJobCapacity);
  auto [answer_tx, answer_rx] = common::make_channel<ConflictAnswer>(kAnswerCapacity);
  auto shared = std::make_shared<SharedState>();
  auto alive = std::make_shared<int>(0);
  try {
    std::thread(run_jobs, std::move(job_rx), std::move(answer_rx), action_tx, url, shared).detach();
    auto worker = std::make_shared<Worker>(std::move(action_rx), std::move(job_tx), url, shared,
                                           std::weak_ptr<int>(alive));
    std::thread([worker] { worker->run(); }).detach();
  } catch (const std::system_error&) {
    return common::fail("failed to spawn thread");
  }
  return FileWindowWorker{std::move(action_tx), std::move(answer_tx), std::move(shared), std::move(alive)};
}

void queue_ui_action(const FileWindowWorker& worker, const json& action) {
  const std::string name = text_member(action, "action").value_or("");
  SharedState& shared = *worker.shared;
  if (name == "conflict") {
    std::optional<CopyConflict> pending;
    {
      Lock lock(shared.mutex);
      pending = std::exchange(shared.state.conflict, std::nullopt);
    }
    if (!pending) return;
    (void)worker.answers.try_send(ConflictAnswer{text_member(action, "choice").value_or("cancel"), is_true(action, "all")});
    return;
  }
  if (name == "pause" || name == "resume") {
    Lock lock(shared.mutex);
    FileWindowState& s = shared.state;
    if (!s.supports_pause) {
      s.status = "Update both peers to enable pause/resume";
      return;
    }
    auto id = whole_number(action, "id");
    if (!id) return;
    for (CopyJob& job : s.jobs) {
      if (job.id != *id || is_finished(job.state)) continue;
      job.pause->store(name == "pause");
      job.state = name == "pause" ? "Paused" : "Resuming";
      break;
    }
    return;
  }
  if (name == "cancel") {
    Lock lock(shared.mutex);
    FileWindowState& s = shared.state;
    auto id = whole_number(action, "id");
    for (CopyJob& job : s.jobs) {
      if ((id && job.id != *id) || is_finished(job.state)) continue;
      job.cancel->store(true);
      job.state = s.active_job == job.id ? "Cancelling" : "Cancelled";
    }
    if (!id || (s.active_job && *s.active_job == *id)) s.conflict.reset();
    return;
  }
  if (name == "select") {
    Lock lock(shared.mutex);
    PaneState& pane = shared.state.panes[side_of(action)];
    if (auto generation = whole_number(action, "generation"); generation && *generation != pane.generation) return;
    std::vector<std::string> selection;
    auto indices = action.find("indices");
    if (indices != action.end() && indices->is_array()) {
      for (const auto& i : *indices) {
        std::optional<std::uint64_t> at;
        if (i.is_number_unsigned()) at = i.get<std::uint64_t>();
        else if (i.is_number_integer() && i.get<std::int64_t>() >= 0) at = static_cast<std::uint64_t>(i.get<std::int64_t>());
        if (at && *at < pane.entries.size()) selection.push_back(pane.entries[*at].name);
      }
    }
    pane.selection = std::move(selection);
    return;
  }
  if (worker.actions.try_send(action) != common::TrySend::Ok) {
    Lock lock(shared.mutex);
    shared.state.status = "Action queue busy; retry";
  }
}

FileWindowState snapshot_state(const FileWindowWorker& worker) {
  FileWindowState copy;
  {
    Lock lock(worker.shared->mutex);
    copy = worker.shared->state;
  }
  for (PaneState& pane : copy.panes) pane.volumes = volume_roots(pane.locations);
  return copy;
}

void watch_parent_input(std::istream& in, std::shared_ptr<SharedState> shared) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!common::is_valid_utf8(line)) break;
    if (line == "focus") {
      Lock lock(shared->mutex);
      shared->state.focus_requests += 1;
    }
  }
  Lock lock(shared->mutex);
  shared->state.parent_gone = true;
}

}  // namespace telvo::native_manager
