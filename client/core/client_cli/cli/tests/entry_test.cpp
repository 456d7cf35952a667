// The entry: the console pre-scan and the hand-over to each role with its
// exit code, message boxes and report.
#include "client_cli/cli/entry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace telvo::main {
namespace {

TEST(CliEntry, ConsolePreScan) {
  struct Case {
    std::vector<std::string> args;
    bool attach;
  };
  const Case cases[] = {
      {{}, false},
      {{"--data-dir", "D", "host"}, true},
      {{"--data-dir=D", "controller"}, true},
      {{"--data-dir", "D"}, false},
      {{"--data-dir=D", "launcher"}, false},
      {{"--data-dir", "launcher"}, false},
      {{"--data-dir"}, false},
      {{"--data-dir="}, false},
      {{"--data-dir=", "identity"}, true},
      {{"--data-dir", "--help", "session-worker"}, false},
      {{"--help"}, true},
      {{"frobnicate"}, true},
      {{"Launcher"}, true},
      {{"--data-dirx", "launcher"}, true},
      {{"\xff"}, true},
      {{"launcher"}, false},
      {{"session-worker"}, false},
      {{"host-worker"}, false},
      {{"file-window"}, false},
      {{"present-record", "--fps", "5"}, false},
      {{"present-watch"}, false},
      {{"export-certificate", "c.der"}, true},
      {{"library", "list"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"telvo_cli"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(should_attach_console(args), c.attach)
        << (c.args.empty() ? std::string("(none)") : c.args.front());
  }
}

// Handlers that record what the entry handed over.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::optional<std::filesystem::path> launcher_dir;
  std::optional<Cli> user_cli;
  std::optional<bool> system_audio;

  RoleHandlers handlers(common::Result<void> result = {}) {
    RoleHandlers h;
    auto record = [this, result](std::string name) {
      return [this, result, name]() -> common::Result<void> {
        calls.push_back(name);
        return result;
      };
    };
    h.check_configured_origin = [this]() -> common::Result<void> {
      calls.push_back("origin");
      return {};
    };
    h.run_launcher = [this, result](std::optional<std::filesystem::path> dir) {
      calls.push_back("launcher");
      launcher_dir = dir;
      return result;
    };
    h.run_session_worker = record("session-worker");
    h.run_host_worker = record("host-worker");
    h.run_file_window = record("file-window");
    h.run_watch = record("present-watch");
    h.run_record = [this, result](const CliCommand::PresentRecord&, bool audio) {
      calls.push_back("present-record");
      system_audio = audio;
      return result;
    };
    h.run_user_command = [this, result](Cli cli) {
      calls.push_back("user");
      user_cli = std::move(cli);
      return result;
    };
    h.message_box = [this](const std::string& caption, const std::string& text) {
      boxes.emplace_back(caption, text);
    };
    return h;
  }
};

struct EntryRun {
  int code;
  std::string out;
  std::string err;
};

EntryRun run(const RoleHandlers& handlers, std::vector<std::string> args) {
  args.insert(args.begin(), "telvo_cli");
  std::ostringstream out, err;
  const int code = run_entry(args, handlers, out, err);
  return {code, out.str(), err.str()};
}

const common::Error kFailure = common::Error::caused_by("outer failure", "inner cause");

TEST(CliEntry, EachRoleReachesItsHandler) {
  struct Case {
    std::vector<std::string> args;
    std::string handler;
  };
  const Case cases[] = {
      {{}, "launcher"},
      {{"launcher"}, "launcher"},
      {{"session-worker"}, "session-worker"},
      {{"host-worker"}, "host-worker"},
      {{"file-window"}, "file-window"},
      {{"present-record"}, "present-record"},
      {{"present-watch"}, "present-watch"},
      {{"export-certificate", "c.der"}, "user"},
      {{"library", "list"}, "user"},
      {{"identity"}, "user"},
      {{"host"}, "user"},
      {{"controller"}, "user"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    RoleHandlers handlers = recorder.handlers();
    bool ended = false;
    handlers.end_failed_launcher = [&](int) { ended = true; };
    const EntryRun r = run(handlers, c.args);
    EXPECT_FALSE(ended) << c.handler;
    EXPECT_EQ(r.code, 0) << c.handler;
    ASSERT_FALSE(recorder.calls.empty()) << c.handler;
    EXPECT_EQ(recorder.calls.back(), c.handler);
    EXPECT_TRUE(recorder.boxes.empty());
  }
}

TEST(CliEntry, LauncherGetsTheDataFolderAfterTheOriginCheck) {
  Recorder recorder;
  run(recorder.handlers(), {"--data-dir", "D", "launcher"});
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"origin", "launcher"}));
  EXPECT_EQ(recorder.launcher_dir, std::filesystem::path("D"));

  Recorder none;
  run(none.handlers(), {});
  EXPECT_FALSE(none.launcher_dir);
}

TEST(CliEntry, InvalidConfigurationShowsTheBoxAndExitsZero) {
  Recorder recorder;
  RoleHandlers h = recorder.handlers();
  h.check_configured_origin = []() -> common::Result<void> {
    return std::unexpected(
        common::Error::caused_by("TELVO_SIGNALING_URL is not configured", "detail"));
  };
  const EntryRun r = run(h, {});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Invalid configuration: TELVO_SIGNALING_URL is not configured: detail\n");
  EXPECT_TRUE(recorder.calls.empty());  // no launcher
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].first, "OVRA Telvo");
  EXPECT_EQ(recorder.boxes[0].second, "Invalid configuration");
}

TEST(CliEntry, LauncherFailureShowsTheBoxAndExitsZero) {
  Recorder recorder;
  RoleHandlers handlers = recorder.handlers(std::unexpected(kFailure));
  // The process ends through the hook, after the box, never by returning
  // under the launcher's running controller.
  std::vector<std::string> ended;
  handlers.end_failed_launcher = [&](int code) {
    ended.push_back(std::to_string(code) + " after " + std::to_string(recorder.boxes.size()) + " box");
  };
  const EntryRun r = run(handlers, {"launcher"});
  EXPECT_EQ(ended, std::vector<std::string>{"0 after 1 box"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Cannot open OVRA Telvo: outer failure: inner cause\n");
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].first, "OVRA Telvo");
  EXPECT_EQ(recorder.boxes[0].second,
            "Cannot open OVRA Telvo.\n\nouter failure: inner cause\n\nIf the web view library "
            "(WebKitGTK, package libwebkit2gtk-4.1-0) is missing, install or repair it and try again.");
}

TEST(CliEntry, FileWindowFailureShowsTheBoxAndExitsOne) {
  Recorder recorder;
  const EntryRun r = run(recorder.handlers(std::unexpected(kFailure)), {"file-window"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: outer failure\n\nCaused by:\n    inner cause\n");
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].first, "Cannot open File Transfer");
  EXPECT_EQ(recorder.boxes[0].second,
            "outer failure\nClose File Transfer and reopen it from the viewer menu.");
}

TEST(CliEntry, FailingRoleOrCommandReportsAndExitsOne) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"session-worker"}, {"host-worker"}, {"present-watch"}, {"present-record"}, {"host"}}) {
    Recorder recorder;
    const EntryRun r = run(recorder.handlers(std::unexpected(kFailure)), args);
    EXPECT_EQ(r.code, 1) << args.front();
    EXPECT_EQ(r.err, "Error: outer failure\n\nCaused by:\n    inner cause\n") << args.front();
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(recorder.boxes.empty());
  }
  Recorder plain;
  RoleHandlers h = plain.handlers(std::unexpected(common::Error("just this")));
  EXPECT_EQ(run(h, {"identity"}).err, "Error: just this\n");
}

TEST(CliEntry, MissingHandlerNamesTheRole) {
  for (const std::string role : {"launcher", "session-worker", "host-worker", "file-window",
                                 "present-record", "present-watch"}) {
    const EntryRun r = run(RoleHandlers{}, {role});
    EXPECT_EQ(r.code, 1) << role;
    EXPECT_EQ(r.err, "Error: The " + role + " role is not available in this build\n");
  }
}

TEST(CliEntry, PresentRecordGetsTheOppositeOfNoSystemAudio) {
  Recorder with;
  run(with.handlers(), {"present-record"});
  EXPECT_EQ(with.system_audio, true);
  Recorder without;
  run(without.handlers(), {"present-record", "--no-system-audio"});
  EXPECT_EQ(without.system_audio, false);
}

TEST(CliEntry, UserCommandGetsTheWholeCommandLine) {
  Recorder recorder;
  run(recorder.handlers(), {"host", "--data-dir", "D", "-b", "1.2.3.4:5"});
  ASSERT_TRUE(recorder.user_cli);
  EXPECT_EQ(recorder.user_cli->data_dir, std::filesystem::path("D"));
  EXPECT_EQ(std::get<CliCommand::Host>(recorder.user_cli->command->value).bind, "1.2.3.4:5");
}

TEST(CliEntry, RejectedCommandLineRunsNothing) {
  Recorder recorder;
  const EntryRun r = run(recorder.handlers(), {"library"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(recorder.calls.empty());
  const EntryRun help = run(recorder.handlers(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("OVRA Telvo remote desktop application"), std::string::npos);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace telvo::main

namespace telvo::main {
namespace {

TEST(CliEntry, MessageBoxWithoutDisplayIsALineOnStandardError) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved ? saved : "";
  unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  show_message_box("OVRA Telvo", "Invalid configuration");
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (saved) setenv("DISPLAY", previous.c_str(), 1);
  EXPECT_EQ(err, "OVRA Telvo: Invalid configuration\n");
}

}  // namespace
}  // namespace telvo::main
