// One copy job on the job thread: the scan of its items into a tree, then
// the copy of that tree entry by entry through the file API.
#include "client_cli/file_manager/window_state.h"

#include <chrono>
#include <limits>
#include <thread>

namespace telvo::native_manager {
namespace {

using nlohmann::json;
using Lock = std::lock_guard<std::mutex>;

constexpr std::size_t kMaxDepth = 128;
constexpr std::uint64_t kMaxEntries = 100000;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 40;
constexpr int kMaxFreeNameNumber = 9999;
constexpr auto kPauseSleep = std::chrono::milliseconds(50);
constexpr auto kAnswerWait = std::chrono::milliseconds(100);
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::unexpected<common::Error> fail_text(std::string text) { return std::unexpected(common::Error(std::move(text))); }

struct CopyNode {
  Entry entry;
  std::string parent;
  std::vector<CopyNode> children;
};

std::optional<std::uint64_t> whole(const json& reply, const char* key) {
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool is_true(const json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

class JobRun {
public:
  JobRun(const FileApiClient& api, SharedState& shared, const CopyJob& job, common::Receiver<ConflictAnswer>& answers)
      : api_(api), shared_(shared), job_(job), answers_(answers) {}

  common::Result<void> run() {
    if (auto ok = checkpoint(); !ok) return ok;
    update([](CopyJob& j) { j.state = "Scanning"; });
    std::vector<CopyNode> nodes;
    for (const auto& name : job_.items) {
      auto info = info_of(job_.source_side, job_.source_folder, name);
      if (!info) return std::unexpected(info.error());
      if (!*info) return fail_text("Source no longer exists");
      auto node = scan(job_.source_folder, **info, 0);
      if (!node) return std::unexpected(node.error());
      nodes.push_back(std::move(*node));
    }
    update([&](CopyJob& j) {
      j.bytes_total = total_bytes_;
      j.state = "Copying";
    });
    for (const CopyNode& node : nodes) {
      if (auto ok = transfer(node, job_.destination_folder); !ok) return ok;
    }
    return {};
  }

private:
  template <typename F>
  void update(F change) {
    Lock lock(shared_.mutex);
    for (CopyJob& j : shared_.state.jobs) {
      if (j.id == job_.id) {
        change(j);
        return;
      }
    }
  }

  bool cancelled() const { return job_.cancel->load(); }
  bool paused() const { return job_.pause->load(); }

  common::Result<void> checkpoint() {
    while (paused() && !cancelled()) std::this_thread::sleep_for(kPauseSleep);
    if (cancelled()) return fail_text("Transfer cancelled");
    return {};
  }

  // The entry `name` of `folder` on `side`, when it exists.
  common::Result<std::optional<Entry>> info_of(int side, const std::string& folder, const std::string& name) {
    auto reply = api_.build_api_request(side == 1, "info", folder, name, "", 0);
    if (!reply) return fail_text(reply.error());
    auto entries = reply_entries(*reply);
    if (!entries) return std::unexpected(entries.error());
    if (entries->empty()) return std::optional<Entry>{};
    return std::optional<Entry>(entries->front());
  }

  common::Result<CopyNode> scan(const std::string& parent, const Entry& entry, std::size_t depth) {
    if (auto ok = checkpoint(); !ok) return std::unexpected(ok.error());
    entry_count_ += 1;
    if (depth > kMaxDepth || entry_count_ > kMaxEntries) return fail_text("Folder copy exceeds safety limit");
    CopyNode node{entry, parent, {}};
    if (!entry.directory) {
      if (entry.size > kMaxFileBytes) return fail_text("File exceeds 1 TiB limit");
      if (total_bytes_ > std::numeric_limits<std::uint64_t>::max() - entry.size) return fail_text("Copy size overflow");
      total_bytes_ += entry.size;
      return node;
    }
    const std::string folder = join_path(parent, entry.name);
    std::uint64_t offset = 0;
    for (;;) {
      auto page = api_.build_api_request(job_.source_side == 1, "list", folder, "", "", static_cast<std::uint32_t>(offset));
      if (!page) return fail_text(page.error());
      auto entries = reply_entries(*page);
      if (!entries) return std::unexpected(entries.error());
      const bool more = is_true(*page, "more");
      if (entries->empty() && more) return fail_text("Folder listing did not advance");
      for (const Entry& child : *entries) {
        auto scanned = scan(folder, child, depth + 1);
        if (!scanned) return std::unexpected(scanned.error());
        node.children.push_back(std::move(*scanned));
      }
      offset += entries->size();
      if (!more) break;
    }
    return node;
  }

  common::Result<ConflictAnswer> ask(const CopyNode& node, const std::string& destination, bool replaceable) {
    {
      Lock lock(shared_.mutex);
      shared_.state.conflict = CopyConflict{node.entry.name, destination, node.entry.directory, replaceable};
    }
    for (;;) {
      while (paused() && !cancelled()) std::this_thread::sleep_for(kPauseSleep);
      if (cancelled()) return fail_text("Transfer cancelled");
      if (auto answer = answers_.recv_for(kAnswerWait)) {
        Lock lock(shared_.mutex);
        shared_.state.conflict.reset();
        return *answer;
      }
      if (answers_.is_closed()) return fail_text("Conflict answers are no longer delivered");
    }
  }

  // A free "keep both" name for `node` in `destination`.
  common::Result<std::string> free_name(const CopyNode& node, const std::string& destination) {
    const std::string& name = node.entry.name;
    auto extension = name_extension(name);
    for (int n = 1; n <= kMaxFreeNameNumber; ++n) {
      std::string candidate;
      if (node.entry.directory || !extension) {
        candidate = name + " (" + std::to_string(n) + ")";
      } else {
        const std::string stem = name.substr(0, name.size() - extension->size() - 1);
        candidate = stem + " (" + std::to_string(n) + ")." + *extension;
      }
      auto existing = info_of(1 - job_.source_side, destination, candidate);
      if (!existing) return std::unexpected(existing.error());
      if (!*existing) return candidate;
    }
    return fail_text("Cannot find unused name");
  }

  common::Result<void> transfer(const CopyNode& node, const std::string& destination) {
    if (auto ok = checkpoint(); !ok) return ok;
    std::string target = node.entry.name;
    auto existing = info_of(1 - job_.source_side, destination, target);
    if (!existing) return std::unexpected(existing.error());
    bool replace = false;
    bool merge = false;
    if (*existing) {
      const bool same_kind = (*existing)->directory == node.entry.directory;
      std::string choice;
      if (remaining_choice_ && !(*remaining_choice_ == "replace" && !same_kind)) {
        choice = *remaining_choice_;
      } else {
        auto answer = ask(node, destination, same_kind);
        if (!answer) return std::unexpected(answer.error());
        if (answer->all) remaining_choice_ = answer->choice;
        choice = answer->choice;
      }
      if (choice == "skip") {
        update([](CopyJob& j) { j.skipped += 1; });
        return {};
      }
      if (choice == "keep") {
        auto name = free_name(node, destination);
        if (!name) return std::unexpected(name.error());
        target = *name;
      } else if (choice == "replace") {
        if (!same_kind) return fail_text("Cannot replace a different entry type");
        replace = !node.entry.directory;
        merge = node.entry.directory;
      } else {
        job_.cancel->store(true);
        return fail_text("Transfer cancelled");
      }
    }
    if (!node.entry.directory) {
      if (auto ok = copy_file(node, destination, target, replace); !ok) return ok;
      if (destination == job_.destination_folder) record_copied(target);
      return {};
    }
    if (!merge) {
      auto made = api_.build_api_request(job_.source_side == 0, "mkdir", destination, target, target, 0);
      if (!made) return fail_text(made.error());
    }
    const std::string inside = join_path(destination, target);
    for (const CopyNode& child : node.children) {
      if (auto ok = transfer(child, inside); !ok) return ok;
    }
    if (destination == job_.destination_folder) record_copied(target);
    return {};
  }

  void record_copied(const std::string& name) {
    update([&](CopyJob& j) { j.copied.push_back(name); });
  }

  common::Result<void> copy_file(const CopyNode& node, const std::string& destination, const std::string& target,
                                 bool replace) {
    const bool upload = job_.source_side == 0;
    json request = {{"action", "copy"},
                    {"remote", !upload},
                    {"path", upload ? node.parent : destination},
                    {"directory", upload ? destination : node.parent},
                    {"name", node.entry.name},
                    {"target", target},
                    {"replace", replace}};
    auto started = api_.post_api(request);
    if (!started) return fail_text(started.error());
    auto start_revision = whole(*started, "revision");
    if (!started->is_object() || !start_revision) return fail_text("Transfer not started");
    std::uint64_t base = 0;
    {
      Lock lock(shared_.mutex);
      for (const CopyJob& j : shared_.state.jobs) {
        if (j.id == job_.id) base = j.bytes_done;
      }
    }
    bool pause_sent = false;
    for (;;) {
      if (cancelled()) return fail_text("Transfer cancelled");
      if (paused() != pause_sent) {
        const bool now = paused();
        auto sent = api_.post_api(json{{"action", now ? "pause" : "resume"}});
        if (!sent) return fail_text(sent.error());
        update([&](CopyJob& j) { j.state = now ? "Paused" : "Copying"; });
        pause_sent = now;
      }
      std::this_thread::sleep_for(kPollInterval);
      auto status = api_.post_api(json{{"action", "status"}});
      if (!status) return fail_text(status.error());
      if (!status->is_object()) return fail_text("Transfer failed; retry");
      if (is_true(*status, "closed")) return fail_text("Connection lost");
      const std::uint64_t bytes = whole(*status, "bytes").value_or(0);
      auto text = status->find("status");
      const std::string message = text != status->end() && text->is_string() ? text->get<std::string>() : "";
      update([&](CopyJob& j) {
        j.bytes_done = base + bytes;
        j.message = message;
      });
      auto busy = status->find("busy");
      if (busy == status->end() || !busy->is_boolean() || busy->get<bool>()) continue;
      auto revision = whole(*status, "revision");
      if (!revision || *revision <= *start_revision) continue;
      auto outcome = status->find("outcome");
      if (outcome != status->end() && outcome->is_string() && outcome->get<std::string>() == "completed") return {};
      if (text != status->end() && text->is_string()) return fail_text(message);
      return fail_text("Transfer failed; retry");
    }
  }

  const FileApiClient& api_;
  SharedState& shared_;
  const CopyJob& job_;
  common::Receiver<ConflictAnswer>& answers_;
  std::uint64_t entry_count_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::optional<std::string> remaining_choice_;
};

}  // namespace

common::Result<void> run_copy_job(const FileApiClient& api, SharedState& shared, const CopyJob& job,
                                  common::Receiver<ConflictAnswer>& answers) {
  JobRun run(api, shared, job, answers);
  return run.run();
}

bool job_overlaps(const CopyJob& job, std::string_view folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string k1 = path_key(join_path(folder, name));
    const char s = k1.find('\\') != std::string::npos ? '\\' : '/';
    for (const auto& item : job.items) {
      const std::string k2 = path_key(join_path(job.source_folder, item));
      if (k1 == k2) return true;
      if (k1.size() > k2.size() && k1.starts_with(k2) && k1[k2.size()] == s) return true;
      if (k2.size() > k1.size() && k2.starts_with(k1) && k2[k1.size()] == s) return true;
    }
  }
  return false;
}

void clear_finished_jobs(std::vector<CopyJob>& jobs) {
  std::erase_if(jobs, [](const CopyJob& j) { return is_finished(j.state); });
}

}  // namespace telvo::native_manager
