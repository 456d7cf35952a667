// The file window's pure rules: the session URL, the API client's reply
// reading, the path helpers, the entry order, and the copy-queue helpers;
// and the window's action queue on a state without threads.
#include "client_cli/file_manager/paths.h"
#include "client_cli/file_manager/session_url.h"
#include "client_cli/file_manager/window_state.h"

#include <gtest/gtest.h>

#include <sstream>

namespace telvo::native_manager {
namespace {

using nlohmann::json;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF";

TEST(SessionUrlTest, Table) {
  struct Case {
    std::string line;
    std::string error;  // empty: parses
    std::string address;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4242/#" + kToken + "\r\n", "", "127.0.0.1:4242"},
      {"  http://127.0.0.1:1/#" + kToken + "\n", "", "127.0.0.1:1"},
      {"", "Invalid session URL", ""},
      {"http:/", "Invalid session URL", ""},
      {"HTTP://127.0.0.1:4242/#" + kToken, "Invalid session URL", ""},
      {"https://127.0.0.1:4242/#" + kToken, "Invalid session URL", ""},
      {"http://127.0.0.1:4242/" + kToken, "Missing session token", ""},
      {"http://localhost:4242/#" + kToken, "invalid socket address syntax", ""},
      {"http://127.0.0.1/#" + kToken, "invalid socket address syntax", ""},
      {"http://127.0.0.1:70000/#" + kToken, "invalid socket address syntax", ""},
      {"http://127.0.0.2:4242/#" + kToken, "Session must be localhost", ""},
      {"http://[::1]:4242/#" + kToken, "Session must be localhost", ""},
      {"http://127.0.0.1:0/#" + kToken, "Session must be localhost", ""},
      {"http://127.0.0.1:4242/#" + kToken.substr(1), "Invalid session token", ""},
      {"http://127.0.0.1:4242/#" + kToken + "a", "Invalid session token", ""},
      {"http://127.0.0.1:4242/#" + kToken + "/", "Invalid session token", ""},
      {"http://127.0.0.1:4242/#" + kToken.substr(1) + "g", "Invalid session token", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_session_url(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(url) << c.line << ": " << url.error().message();
      EXPECT_EQ(url->address, c.address);
      EXPECT_EQ(url->token, kToken);
    } else {
      ASSERT_FALSE(url) << c.line;
      EXPECT_EQ(url.error().message(), c.error) << c.line;
    }
  }
}

TEST(SessionUrlTest, FirstLineIsBounded) {
  std::istringstream normal("http://x\nfocus\n");
  EXPECT_EQ(read_url_line(normal).value(), "http://x\n");
  std::istringstream empty("");
  EXPECT_EQ(read_url_line(empty).value(), "");
  std::istringstream huge(std::string(5000, 'a') + "\n");
  EXPECT_FALSE(read_url_line(huge));
  std::istringstream fits(std::string(4095, 'a') + "\n");
  EXPECT_EQ(read_url_line(fits).value().size(), 4096u);
}

TEST(ParentWatcher, FocusLinesAndTheEndOfInput) {
  auto shared = std::make_shared<SharedState>();
  std::istringstream in("focus\nFocus\nfocus \n focus\nfocus\r\nother\n");
  watch_parent_input(in, shared);
  EXPECT_EQ(shared->state.focus_requests, 2u);
  EXPECT_TRUE(shared->state.parent_gone);

  auto stopped = std::make_shared<SharedState>();
  std::istringstream bad("focus\n\xFF\nfocus\n");
  watch_parent_input(bad, stopped);
  EXPECT_EQ(stopped->state.focus_requests, 1u);
  EXPECT_TRUE(stopped->state.parent_gone);
}

TEST(ApiReply, StatusAndErrorMembers) {
  EXPECT_EQ(parse_reply("HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"x\":1}").value(), json({{"x", 1}}));
  EXPECT_EQ(parse_reply("HTTP/1.1 200 OK\r\n\r\n{\"error\":\"It broke\"}").error(), "It broke");
  EXPECT_EQ(parse_reply("HTTP/1.1 200 OK\r\n\r\n{\"error\":null}").value(), json({{"error", nullptr}}));
  EXPECT_EQ(parse_reply("HTTP/1.1 200 OK\r\n\r\n{\"error\":3}").value(), json({{"error", 3}}));
  EXPECT_EQ(parse_reply("HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"x\"}").error(), "File session unavailable");
  EXPECT_EQ(parse_reply("HTTP/1.0 200 OK\r\n\r\n{}").error(), "File session unavailable");
  EXPECT_EQ(parse_reply("HTTP/1.1 20\r\n\r\n{}").error(), "File session unavailable");
  EXPECT_EQ(parse_reply("HTTP/1.1 200 OK\r\n{}").error(), "Invalid file service response");
  EXPECT_FALSE(parse_reply("HTTP/1.1 200 OK\r\n\r\n").has_value());
  EXPECT_FALSE(parse_reply("HTTP/1.1 200 OK\r\n\r\n{\"a\":").has_value());
}

TEST(WindowPaths, Table) {
  EXPECT_EQ(display_path("\\\\?\\UNC\\srv\\sh\\x"), "\\\\srv\\sh\\x");
  EXPECT_EQ(display_path("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(display_path("\\\\?\\Volume{abc}\\"), "\\\\?\\Volume{abc}\\");
  EXPECT_EQ(display_path(""), "");

  EXPECT_EQ(join_path("C:\\Users\\\\", "a"), "C:\\Users\\a");
  EXPECT_EQ(join_path("C:\\", "a"), "C:\\a");
  EXPECT_EQ(join_path("/", "a"), "/a");
  EXPECT_EQ(join_path("/home/u/", "a"), "/home/u/a");
  EXPECT_EQ(join_path("", "a"), "a");

  EXPECT_EQ(parent_path("C:\\Users"), "C:\\");
  EXPECT_EQ(parent_path("C:\\"), "C:\\");
  EXPECT_EQ(parent_path("C:\\Users\\a\\"), "C:\\Users");
  EXPECT_EQ(parent_path("/home"), "/");
  EXPECT_EQ(parent_path("/home/u/"), "/home");
  EXPECT_EQ(parent_path("/"), "/");
  EXPECT_EQ(parent_path("docs"), "");
  EXPECT_EQ(parent_path("\\\\server"), "\\\\server");
  EXPECT_EQ(parent_path("\\\\server\\share\\dir"), "\\\\server\\share");

  EXPECT_EQ(path_key("C:/Data/"), path_key("c:\\data"));
  EXPECT_EQ(path_key("/Volumes/Disk/"), path_key("/Volumes/Disk"));
  EXPECT_NE(path_key("/Home"), path_key("/home"));

  for (const char* root : {"/", "C:\\", "c:/", "\\\\?\\D:\\", "/Volumes/Data"}) EXPECT_TRUE(is_root_path(root)) << root;
  for (const char* other : {"C:", "C:\\Users", "/Volumes/", "/Volumes/Data/", "/home", "\\\\srv\\share"}) {
    EXPECT_FALSE(is_root_path(other)) << other;
  }
  EXPECT_EQ(volume_roots({"/home/u", "/", "/home/u/Desktop", "/Volumes/X"}), (std::vector<std::string>{"/", "/Volumes/X"}));

  EXPECT_TRUE(matches_wanted_name("C:\\Data", {"REPORT.txt"}, "report.TXT"));
  EXPECT_FALSE(matches_wanted_name("/data", {"REPORT.txt"}, "report.TXT"));
  EXPECT_TRUE(matches_wanted_name("/data", {"x", "report.TXT"}, "report.TXT"));
}

std::vector<std::string> sorted_names(std::vector<Entry> entries, const std::string& key, bool descending) {
  sort_entries(entries, key, descending);
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(WindowPaths, EntryOrder) {
  const std::vector<Entry> typed = {{"c.txt", 1, false, 0}, {"d.doc", 1, false, 0}, {"b.TXT", 1, false, 0},
                                    {"a", 1, false, 0},     {".profile", 1, false, 0}, {"x.c", 1, false, 0}};
  EXPECT_EQ(sorted_names(typed, "type", false),
            (std::vector<std::string>{".profile", "a", "x.c", "d.doc", "b.TXT", "c.txt"}));
  const std::vector<Entry> sized = {{"f2", 10, false, 0}, {"dir", 0, true, 0}, {"f1", 10, false, 0}, {"big", 99, false, 0}};
  EXPECT_EQ(sorted_names(sized, "size", true), (std::vector<std::string>{"dir", "big", "f1", "f2"}));
  EXPECT_EQ(sorted_names(sized, "size", false), (std::vector<std::string>{"dir", "f1", "f2", "big"}));
  const std::vector<Entry> named = {{"Zeta", 0, false, 0}, {"a", 0, false, 0}, {"alpha", 0, false, 0}, {"A", 0, false, 0}};
  EXPECT_EQ(sorted_names(named, "", false), (std::vector<std::string>{"A", "a", "alpha", "Zeta"}));
  EXPECT_EQ(sorted_names(named, "name", true), (std::vector<std::string>{"Zeta", "alpha", "A", "a"}));
  const std::vector<Entry> dated = {{"new", 0, false, 200}, {"old", 0, false, 100}};
  EXPECT_EQ(sorted_names(dated, "modified", false), (std::vector<std::string>{"old", "new"}));
}

CopyJob job_of(std::string folder, std::vector<std::string> items, std::string state = "Queued") {
  CopyJob job;
  job.source_folder = std::move(folder);
  job.items = std::move(items);
  job.state = std::move(state);
  return job;
}

TEST(CopyQueue, OverlapsAndClearing) {
  const CopyJob docs = job_of("C:\\Users", {"Docs"});
  EXPECT_TRUE(job_overlaps(docs, "C:\\users\\docs", {"a.txt"}));
  EXPECT_TRUE(job_overlaps(docs, "C:\\", {"Users"}));
  EXPECT_TRUE(job_overlaps(docs, "c:/users/", {"DOCS"}));
  EXPECT_FALSE(job_overlaps(docs, "C:\\Users", {"Docs2"}));
  const CopyJob home = job_of("/home/u", {"a"});
  EXPECT_TRUE(job_overlaps(home, "/home/u/a/b", {"c"}));
  EXPECT_FALSE(job_overlaps(home, "/home/u", {"A"}));
  EXPECT_FALSE(job_overlaps(home, "/home/u", {"ab"}));

  std::vector<CopyJob> jobs;
  for (const char* s : {"Completed", "Copying", "Failed", "Queued", "Cancelled", "Cancelling"}) {
    jobs.push_back(job_of("/", {"x"}, s));
  }
  clear_finished_jobs(jobs);
  std::vector<std::string> left;
  for (const auto& j : jobs) left.push_back(j.state);
  EXPECT_EQ(left, (std::vector<std::string>{"Copying", "Queued", "Cancelling"}));
}

// A window handle over a state with no threads behind it.
struct QueueFixture {
  QueueFixture() {
    auto [atx, arx] = common::make_channel<json>(2);
    auto [ctx, crx] = common::make_channel<ConflictAnswer>(kAnswerCapacity);
    actions = std::move(arx);
    answers = std::move(crx);
    worker = FileWindowWorker{atx, ctx, std::make_shared<SharedState>(), std::make_shared<int>(0)};
  }
  FileWindowState& state() { return worker.shared->state; }
  common::Receiver<json> actions;
  common::Receiver<ConflictAnswer> answers;
  FileWindowWorker worker;
};

TEST(ActionQueue, SelectFollowsTheListingItWasMadeFor) {
  QueueFixture f;
  PaneState& remote = f.state().panes[1];
  remote.entries = {{"a", 0, false, 0}, {"b", 0, false, 0}, {"c", 0, false, 0}};
  remote.generation = 5;
  queue_ui_action(f.worker, json{{"action", "select"}, {"side", 7}, {"indices", {2, 0, 2, 99}}, {"generation", 5}});
  EXPECT_EQ(remote.selection, (std::vector<std::string>{"c", "a", "c"}));
  queue_ui_action(f.worker, json{{"action", "select"}, {"side", 1}, {"indices", {1}}, {"generation", 4}});
  EXPECT_EQ(remote.selection, (std::vector<std::string>{"c", "a", "c"}));
  queue_ui_action(f.worker, json::parse(R"({"action":"select","side":1,"indices":[-1,1.5,"1"]})"));
  EXPECT_TRUE(remote.selection.empty());
  f.state().panes[0].entries = {{"l", 0, false, 0}};
  queue_ui_action(f.worker, json{{"action", "select"}, {"side", -1}, {"indices", {0}}});
  EXPECT_EQ(f.state().panes[0].selection, (std::vector<std::string>{"l"}));
  queue_ui_action(f.worker, json{{"action", "select"}, {"side", "1"}, {"indices", {0}}});
  EXPECT_EQ(f.state().panes[0].selection, (std::vector<std::string>{"l"}));
}

TEST(ActionQueue, PauseCancelAndConflictAnswers) {
  QueueFixture f;
  for (std::uint64_t id : {3, 4, 5, 6}) {
    CopyJob job = job_of("/", {"x"}, id == 6 ? "Completed" : "Queued");
    job.id = id;
    f.state().jobs.push_back(job);
  }
  f.state().active_job = 3;
  f.state().jobs[0].state = "Copying";
  queue_ui_action(f.worker, json{{"action", "pause"}, {"id", 3}});
  EXPECT_EQ(f.state().status, "Update both peers to enable pause/resume");
  EXPECT_EQ(f.state().jobs[0].state, "Copying");
  f.state().supports_pause = true;
  queue_ui_action(f.worker, json{{"action", "pause"}, {"id", 3}});
  EXPECT_EQ(f.state().jobs[0].state, "Paused");
  EXPECT_TRUE(f.state().jobs[0].pause->load());
  queue_ui_action(f.worker, json{{"action", "resume"}, {"id", 3}});
  EXPECT_EQ(f.state().jobs[0].state, "Resuming");
  EXPECT_FALSE(f.state().jobs[0].pause->load());
  queue_ui_action(f.worker, json{{"action", "pause"}, {"id", 6}});
  EXPECT_EQ(f.state().jobs[3].state, "Completed");

  f.state().conflict = CopyConflict{"n", "/d", false, true};
  queue_ui_action(f.worker, json{{"action", "cancel"}, {"id", 4}});
  EXPECT_EQ(f.state().jobs[1].state, "Cancelled");
  EXPECT_TRUE(f.state().conflict.has_value());  // job 4 is not the running one
  queue_ui_action(f.worker, json{{"action", "cancel"}});
  EXPECT_EQ(f.state().jobs[0].state, "Cancelling");
  EXPECT_EQ(f.state().jobs[2].state, "Cancelled");
  EXPECT_EQ(f.state().jobs[3].state, "Completed");
  EXPECT_FALSE(f.state().conflict.has_value());

  f.state().conflict = CopyConflict{"n", "/d", false, true};
  queue_ui_action(f.worker, json{{"action", "conflict"}, {"all", true}});
  queue_ui_action(f.worker, json{{"action", "conflict"}, {"choice", "skip"}});  // nothing pending any more
  auto answer = f.answers.try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->choice, "cancel");
  EXPECT_TRUE(answer->all);
  EXPECT_FALSE(f.answers.try_recv());
}

TEST(ActionQueue, AFullQueueSaysSo) {
  QueueFixture f;
  queue_ui_action(f.worker, json{{"action", "refresh"}});
  queue_ui_action(f.worker, json{{"action", "refresh"}});
  EXPECT_EQ(f.state().status, kConnectingText);
  queue_ui_action(f.worker, json{{"action", "refresh"}});
  EXPECT_EQ(f.state().status, "Action queue busy; retry");
  EXPECT_EQ(f.actions.size(), 2u);
}

}  // namespace
}  // namespace telvo::native_manager
