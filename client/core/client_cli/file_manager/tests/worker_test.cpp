// The file window's worker and job threads against the file API of two
// joined engines: first listings, paging, copies both ways, conflicts,
// pause, resume and cancel, and a lost session.
#include "client_cli/file_manager/api.h"
#include "client_cli/file_manager/process.h"
#include "client_cli/file_manager/tests/support/joined_engines.h"
#include "client_cli/file_manager/window_state.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace telvo::native_manager {
namespace {

using nlohmann::json;
using telvo::file_browser::testing::JoinedEngines;
using telvo::file_browser::testing::wait_until;
using telvo::testing::TempDir;
using telvo::testing::write_file;
namespace fs = std::filesystem;

std::string real_path(const fs::path& p) { return fs::canonical(p).string(); }

class WorkerTest : public ::testing::Test {
protected:
  WorkerTest() {
    // The Host names its home folder as the REMOTE pane's start: keep it in
    // the test's own folder.
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    ::setenv("HOME", host_.path().c_str(), 1);
    engines_ = std::make_unique<JoinedEngines>(host_.path(), local_.path());
  }
  ~WorkerTest() override {
    worker_.reset();
    engines_.reset();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  void start() {
    auto url = parse_session_url(engines_->server().url);
    ASSERT_TRUE(url);
    auto worker = start_worker(*url);
    ASSERT_TRUE(worker);
    worker_ = std::make_unique<FileWindowWorker>(std::move(*worker));
    ASSERT_TRUE(until([](const FileWindowState& s) {
      return s.panes[0].generation > 0 && s.panes[1].generation > 0;
    })) << snapshot().status;
  }
  FileWindowState snapshot() { return snapshot_state(*worker_); }
  bool until(const std::function<bool(const FileWindowState&)>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until([&] { return done(snapshot()); }, limit);
  }
  void act(const json& action) { queue_ui_action(*worker_, action); }
  // Browses pane `side` to `folder` and waits for the listing.
  void browse(int side, const fs::path& folder) {
    act({{"action", "browse"}, {"side", side}, {"path", folder.string()}});
    ASSERT_TRUE(until([&](const FileWindowState& s) { return s.panes[side].path == real_path(folder) && !s.panes[side].loading; }))
        << snapshot().status;
  }
  void select(int side, const std::vector<std::string>& names) {
    FileWindowState s = snapshot();
    std::vector<int> indices;
    for (std::size_t i = 0; i < s.panes[side].entries.size(); ++i) {
      for (const auto& n : names) {
        if (s.panes[side].entries[i].name == n) indices.push_back(static_cast<int>(i));
      }
    }
    ASSERT_EQ(indices.size(), names.size());
    act({{"action", "select"}, {"side", side}, {"indices", indices}, {"generation", s.panes[side].generation}});
  }
  // Job number `count` (counted from 1) once it has finished.
  CopyJob finished_job(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    CopyJob out;
    EXPECT_TRUE(until([&](const FileWindowState& s) {
      if (s.jobs.size() < count || !is_finished(s.jobs[count - 1].state)) return false;
      out = s.jobs[count - 1];
      return true;
    }, limit)) << (snapshot().jobs.empty() ? "no job" : snapshot().jobs.back().state + " " + snapshot().jobs.back().message);
    return out;
  }

  TempDir host_;
  TempDir local_;
  std::optional<std::string> saved_home_;
  std::unique_ptr<JoinedEngines> engines_;
  std::unique_ptr<FileWindowWorker> worker_;
};

void make_tree(const fs::path& root) {
  fs::create_directories(root / "tree" / "mid" / "deep");
  write_file(root / "tree" / "empty.bin", "");
  write_file(root / "tree" / "one.bin", "1");
  write_file(root / "tree" / "mid" / "text.txt", std::string(70000, 'q'));
  write_file(root / "tree" / "mid" / "deep" / "last.dat", "deepest");
}

bool same_trees(const fs::path& a, const fs::path& b) {
  const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' > /dev/null";
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

TEST_F(WorkerTest, StartListsBothPanesAndTheirPlaces) {
  write_file(local_.path() / "here.txt", "x");
  start();
  FileWindowState s = snapshot();
  EXPECT_EQ(s.panes[0].path, real_path(local_.path()));
  EXPECT_EQ(s.panes[1].path, host_.path().string());
  EXPECT_EQ(s.status, kReadyText);
  EXPECT_TRUE(s.supports_pause);
  EXPECT_FALSE(s.panes[0].user.empty());
  EXPECT_FALSE(s.panes[1].user.empty());
  EXPECT_EQ(s.panes[0].volumes, (std::vector<std::string>{"/"}));
  EXPECT_EQ(s.panes[0].history, (std::vector<std::string>{real_path(local_.path())}));
  ASSERT_EQ(s.panes[0].entries.size(), 1u);
  EXPECT_EQ(s.panes[0].entries[0].name, "here.txt");
}

TEST_F(WorkerTest, TreesCopyBothWays) {
  make_tree(local_.path());
  fs::create_directories(host_.path() / "in");
  start();
  browse(1, host_.path() / "in");
  select(0, {"tree"});
  act({{"action", "copy"}, {"side", 0}});
  CopyJob up = finished_job();
  EXPECT_EQ(up.state, "Completed") << up.message;
  EXPECT_EQ(up.message, "Copy finished; 0 items skipped");
  EXPECT_EQ(up.copied, (std::vector<std::string>{"tree"}));
  EXPECT_EQ(up.bytes_total, 70008u);
  EXPECT_TRUE(same_trees(local_.path() / "tree", host_.path() / "in" / "tree"));
  // The destination pane shows the copied folder selected.
  EXPECT_TRUE(until([](const FileWindowState& s) { return s.panes[1].selection == std::vector<std::string>{"tree"}; }));

  fs::create_directories(local_.path() / "back");
  browse(0, local_.path() / "back");
  browse(1, host_.path() / "in");
  select(1, {"tree"});
  act({{"action", "copy"}, {"side", 1}});
  CopyJob down = finished_job(2);
  EXPECT_EQ(down.state, "Completed") << down.message;
  EXPECT_EQ(down.message, "Copy finished; 0 items skipped");
  EXPECT_TRUE(same_trees(local_.path() / "tree", local_.path() / "back" / "tree"));
}

TEST_F(WorkerTest, ListingsPagePastTwoThousandEntries) {
  fs::create_directories(host_.path() / "big");
  for (int i = 0; i < 2500; ++i) write_file(host_.path() / "big" / ("f" + std::to_string(10000 + i)), "");
  start();
  browse(1, host_.path() / "big");
  FileWindowState s = snapshot();
  EXPECT_EQ(s.panes[1].entries.size(), 2000u);
  EXPECT_TRUE(s.panes[1].has_more);
  act({{"action", "more"}, {"side", 1}, {"path", "/elsewhere"}});  // another folder: nothing
  act({{"action", "more"}, {"side", 1}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.panes[1].entries.size() == 2500u; }));
  EXPECT_FALSE(snapshot().panes[1].has_more);

  // A copy of the folder into a LOCAL folder that holds it already: the
  // scan reads both pages; "replace" merges, then "skip" for all files.
  fs::create_directories(local_.path() / "big");
  for (int i = 0; i < 2500; ++i) write_file(local_.path() / "big" / ("f" + std::to_string(10000 + i)), "");
  browse(1, host_.path());
  select(1, {"big"});
  act({{"action", "copy"}, {"side", 1}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.conflict.has_value(); }));
  EXPECT_TRUE(snapshot().conflict->is_folder);
  EXPECT_TRUE(snapshot().conflict->replaceable);
  act({{"action", "conflict"}, {"choice", "replace"}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.conflict.has_value() && !s.conflict->is_folder; }));
  act({{"action", "conflict"}, {"choice", "skip"}, {"all", true}});
  CopyJob job = finished_job(1, std::chrono::seconds(120));
  EXPECT_EQ(job.state, "Completed") << job.message;
  EXPECT_EQ(job.skipped, 2500u);
  EXPECT_EQ(job.message, "Copy finished; 2500 items skipped");
}

TEST_F(WorkerTest, KeepBothFindsAFreeName) {
  write_file(local_.path() / "report.txt", "new words");
  write_file(host_.path() / "report.txt", "old words");
  start();
  select(0, {"report.txt"});
  act({{"action", "copy"}, {"side", 0}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.conflict.has_value(); }));
  FileWindowState s = snapshot();
  EXPECT_EQ(s.conflict->name, "report.txt");
  EXPECT_EQ(s.conflict->folder, host_.path().string());
  EXPECT_FALSE(s.conflict->is_folder);
  act({{"action", "conflict"}, {"choice", "keep"}});
  CopyJob job = finished_job();
  EXPECT_EQ(job.state, "Completed") << job.message;
  EXPECT_EQ(job.copied, (std::vector<std::string>{"report (1).txt"}));
  EXPECT_EQ(telvo::testing::read_file(host_.path() / "report (1).txt"), "new words");
  EXPECT_EQ(telvo::testing::read_file(host_.path() / "report.txt"), "old words");
}

TEST_F(WorkerTest, PauseResumeAndCancelShowTheirStates) {
  write_file(local_.path() / "a.txt", "a");
  write_file(local_.path() / "b.txt", "b");
  write_file(host_.path() / "a.txt", "held");
  start();
  select(0, {"a.txt"});
  act({{"action", "copy"}, {"side", 0}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.conflict.has_value(); }));
  select(0, {"b.txt"});
  act({{"action", "copy"}, {"side", 0}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.jobs.size() == 2; })) << snapshot().status;
  FileWindowState s = snapshot();
  ASSERT_TRUE(s.active_job.has_value());
  const std::uint64_t running = *s.active_job;
  const std::uint64_t waiting = s.jobs[1].id;
  auto state_of = [&](std::uint64_t id) {
    for (const auto& j : snapshot().jobs) {
      if (j.id == id) return j.state;
    }
    return std::string("gone");
  };
  EXPECT_EQ(state_of(running), "Copying");
  EXPECT_EQ(state_of(waiting), "Queued");
  act({{"action", "pause"}, {"id", running}});
  EXPECT_EQ(state_of(running), "Paused");
  act({{"action", "resume"}, {"id", running}});
  EXPECT_EQ(state_of(running), "Resuming");
  act({{"action", "pause"}, {"id", waiting}});
  EXPECT_EQ(state_of(waiting), "Paused");
  act({{"action", "cancel"}, {"id", waiting}});
  EXPECT_EQ(state_of(waiting), "Cancelled");
  act({{"action", "cancel"}, {"id", running}});
  EXPECT_EQ(state_of(running), "Cancelling");
  EXPECT_FALSE(snapshot().conflict.has_value());
  ASSERT_TRUE(until([&](const FileWindowState& s) { return !s.active_job && state_of(running) == "Cancelled"; }));
  for (const auto& j : snapshot().jobs) {
    if (j.id == running) {
      EXPECT_EQ(j.message, "Transfer cancelled");
    }
    if (j.id == waiting) {
      EXPECT_EQ(j.message, "");
    }
  }
  EXPECT_FALSE(fs::exists(host_.path() / "b.txt"));
  EXPECT_EQ(telvo::testing::read_file(host_.path() / "a.txt"), "held");

  // Finished jobs may be retried, and cleared.
  act({{"action", "retry"}, {"id", waiting}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.jobs.size() == 3 && is_finished(s.jobs[2].state); }));
  EXPECT_EQ(snapshot().jobs[2].state, "Completed") << snapshot().jobs[2].message;
  EXPECT_EQ(telvo::testing::read_file(host_.path() / "b.txt"), "b");
  act({{"action", "clear"}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.jobs.empty(); }));
}

TEST_F(WorkerTest, CommandFailuresAreShownInThePane) {
  start();
  struct Case {
    json action;
    std::string error;
  };
  const Case cases[] = {
      {{{"action", "copy"}, {"side", 0}}, "Select items and open a destination folder"},
      {{{"action", "paste"}, {"side", 1}}, "Copy a selection first"},
      {{{"action", "retry"}, {"side", 0}}, "Select a job"},
      {{{"action", "mkdir"}, {"side", 1}}, "Name required"},
      {{{"action", "rename"}, {"side", 1}}, "Select an item"},
      {{{"action", "browse"}, {"side", 0}, {"path", (local_.path() / "missing").string()}},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = snapshot().panes[c.action["side"].get<int>()].generation;
    act(c.action);
    const int side = c.action["side"];
    ASSERT_TRUE(until([&](const FileWindowState& s) { return s.panes[side].generation > before; })) << c.action.dump();
    FileWindowState s = snapshot();
    EXPECT_EQ(s.panes[side].error, c.error) << c.action.dump();
    EXPECT_EQ(s.status, c.error);
    EXPECT_FALSE(s.panes[side].loading);
  }
  act({{"action", "clipboard"}, {"side", 0}});
  const std::uint64_t before = snapshot().panes[0].generation;
  act({{"action", "paste"}, {"side", 0}});
  ASSERT_TRUE(until([&](const FileWindowState& s) { return s.panes[0].generation > before; }));
  EXPECT_EQ(snapshot().panes[0].error, "Paste in the other pane");

  // A folder made in the REMOTE pane shows up in its listing.
  act({{"action", "mkdir"}, {"side", 1}, {"name", "fresh"}});
  ASSERT_TRUE(until([](const FileWindowState& s) {
    for (const auto& e : s.panes[1].entries) {
      if (e.name == "fresh" && e.directory) return true;
    }
    return false;
  }));
  EXPECT_TRUE(fs::is_directory(host_.path() / "fresh"));
}

TEST_F(WorkerTest, TheProcessInputCarriesTheUrlThenFocusLines) {
  // Lives as long as the process: the watcher thread is never joined.
  static std::istringstream input;
  input.str(engines_->server().url + "\nfocus\nfocus\r\nFocus\n");
  auto worker = start_file_window(input);
  ASSERT_TRUE(worker) << worker.error().message();
  ASSERT_TRUE(wait_until([&] {
    FileWindowState s = snapshot_state(*worker);
    return s.parent_gone && s.panes[1].generation > 0;
  }));
  EXPECT_EQ(snapshot_state(*worker).focus_requests, 2u);

  for (const char* bad : {"", "http://127.0.0.2:1/#x\n"}) {
    std::istringstream in(bad);
    auto refused = start_file_window(in);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), std::string(*bad ? "Session must be localhost" : "Invalid session URL"));
  }
}

TEST_F(WorkerTest, ALostSessionIsShownAndTheWorkerGoesOn) {
  start();
  file_browser::close_file_manager(engines_->server());
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.status == kConnectionLostText; }));
  // Still taking commands: a sort needs no API.
  const std::uint64_t before = snapshot().panes[0].generation;
  act({{"action", "sort"}, {"side", 0}, {"key", "size"}});
  ASSERT_TRUE(until([&](const FileWindowState& s) { return s.panes[0].generation == before + 1; }));
  EXPECT_EQ(snapshot().panes[0].sort_key, "size");
  // And still polling: the text comes back after something replaced it.
  act({{"action", "refresh"}, {"side", 0}});
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.status != kConnectionLostText; }));
  ASSERT_TRUE(until([](const FileWindowState& s) { return s.status == kConnectionLostText; }));
}

}  // namespace
}  // namespace telvo::native_manager
