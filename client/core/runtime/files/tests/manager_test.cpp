// What the file manager does through the engines: browser copies each way,
// conflicts, browsing and remote operations, under the host's settings.
#include "runtime/files/files.h"
#include "runtime/files/json.h"
#include "runtime/files/tests/support/engine_pair.h"
#include "runtime/files/tests/support/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::files {
namespace {

using namespace telvo::files::testing;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

struct Sides {
  TempDir dir;
  FileTransferConfig host;
  FileTransferConfig controller;
  std::filesystem::path local;
  Sides() {
    host.receive_dir = dir / "host-in";
    host.share_dir = dir / "host-share";
    controller.receive_dir = dir / "controller-in";
    local = dir / "local";
    std::filesystem::create_directories(*host.share_dir);
    std::filesystem::create_directories(host.receive_dir / "sub");
    std::filesystem::create_directories(local);
    local = std::filesystem::canonical(local);
  }
};

// Starts a browser transfer and waits until the engine has handled it and
// finished (or failed).
FileState run_transfer(const FileSession& session, FileCommand command) {
  auto revision = start_browser_transfer(session, std::move(command));
  EXPECT_TRUE(revision) << revision.error().message();
  wait_until([&] {
    auto s = state_snapshot(session);
    return s.revision > *revision && !s.busy;
  });
  return state_snapshot(session);
}

TEST(BrowserCopy, UploadsAndDownloadsUnderTheTargetName) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  write_file(sides.local / "up.bin", pattern(150000, 1));
  auto up = run_transfer(pair.controller(),
                         FileCommand::BrowserCopy{sides.local, "Received/sub", "up.bin", "renamed.bin", true, false});
  EXPECT_EQ(up.outcome, "completed") << up.status;
  EXPECT_EQ(up.status, "Sent renamed.bin — SHA-256 verified");
  EXPECT_EQ(read_file(sides.host.receive_dir / "sub" / "renamed.bin"), pattern(150000, 1));

  write_file(*sides.host.share_dir / "down.bin", pattern(70000, 2));
  auto down = run_transfer(pair.controller(),
                           FileCommand::BrowserCopy{sides.local, "Shared", "down.bin", "saved.bin", false, false});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).outcome == "completed"; }))
      << state_snapshot(pair.controller()).status;
  EXPECT_EQ(read_file(sides.local / "saved.bin"), pattern(70000, 2));
  EXPECT_FALSE(std::filesystem::exists(sides.controller.receive_dir / "down.bin"));
  (void)down;
}

TEST(BrowserCopy, AnExistingDestinationIsAConflictOnBothSidesUntilReplacementIsConfirmed) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  write_file(sides.local / "a.txt", "new content");
  write_file(sides.host.receive_dir / "a.txt", "old");
  auto first = run_transfer(pair.controller(), FileCommand::BrowserCopy{sides.local, "Received", "a.txt", "a.txt", true, false});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).conflict; }));
  EXPECT_EQ(state_snapshot(pair.controller()).status, "Peer cancelled: File already exists; confirm replacement");
  EXPECT_EQ(state_snapshot(pair.controller()).outcome, "failed");
  EXPECT_TRUE(state_snapshot(pair.host()).conflict);
  EXPECT_EQ(read_file(sides.host.receive_dir / "a.txt"), "old");
  (void)first;

  auto replaced = run_transfer(pair.controller(), FileCommand::BrowserCopy{sides.local, "Received", "a.txt", "a.txt", true, true});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).outcome == "completed"; }));
  EXPECT_FALSE(state_snapshot(pair.controller()).conflict);
  EXPECT_EQ(read_file(sides.host.receive_dir / "a.txt"), "new content");
  (void)replaced;

  // Downloads conflict on the controller's own disk.
  write_file(*sides.host.share_dir / "s.txt", "from host");
  write_file(sides.local / "s.txt", "mine");
  run_transfer(pair.controller(), FileCommand::Download{"s.txt", "Shared", sides.local, false});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).conflict; }));
  EXPECT_EQ(state_snapshot(pair.controller()).status, "File transfer failed: File already exists; confirm replacement");
  EXPECT_EQ(read_file(sides.local / "s.txt"), "mine");
}

TEST(BrowserCopy, StartingRefusesASecondTransferAndAClosedSession) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  write_file(sides.local / "big.bin", pattern(1 << 20, 3));
  ASSERT_TRUE(set_paused(pair.controller(), true));
  auto first = start_browser_transfer(pair.controller(), FileCommand::SendToFolder{sides.local / "big.bin", "Received", false});
  ASSERT_TRUE(first);
  auto second = start_browser_transfer(pair.controller(), FileCommand::SendToFolder{sides.local / "big.bin", "Received", false});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "A transfer is already active");
  // A start clears the pause flag, so the first transfer runs to its end.
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).outcome == "completed"; }));
  EXPECT_EQ(read_file(sides.host.receive_dir / "big.bin"), pattern(1 << 20, 3));

  close_session(pair.controller());
  EXPECT_EQ(start_browser_transfer(pair.controller(), FileCommand::Download{"x", "Shared", sides.local, false})
                .error()
                .message(),
            "File session has closed");
  EXPECT_EQ(set_paused(pair.controller(), true).error().message(), "File session has closed");
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).closed; }));
  auto json = state_json(pair.controller());
  EXPECT_EQ(json["outcome"], "disconnected");
  EXPECT_EQ(json["busy"], false);
}

FileOperationRequest op(const std::string& operation, const std::string& directory, const std::string& name = {},
                        const std::string& new_name = {}) {
  FileOperationRequest r;
  r.set_operation(operation);
  r.set_directory(directory);
  r.set_name(name);
  r.set_new_name(new_name);
  return r;
}

TEST(RemoteOperations, RunOnTheHostInsideItsRoots) {
  Sides sides;
  write_file(sides.host.receive_dir / "r.txt", "12345");
  EnginePair pair(sides.host, sides.controller);
  auto roots = remote_operation(pair.controller(), op("list", ""));
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_EQ(roots->display_path(), "Host locations");
  ASSERT_EQ(roots->entries_size(), 2);
  EXPECT_EQ(roots->entries(0).name(), "Received");

  auto listed = remote_operation(pair.controller(), op("list", "Received"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->display_path(), std::filesystem::canonical(sides.host.receive_dir).string());
  EXPECT_EQ(listed->entries_size(), 2);

  ASSERT_TRUE(remote_operation(pair.controller(), op("mkdir", "Received/sub", "made")));
  EXPECT_TRUE(std::filesystem::is_directory(sides.host.receive_dir / "sub" / "made"));
  ASSERT_TRUE(remote_operation(pair.controller(), op("rename", "Received", "r.txt", "s.txt")));
  EXPECT_EQ(read_file(sides.host.receive_dir / "s.txt"), "12345");

  auto refused = remote_operation(pair.controller(), op("delete", "Received", "../host-share"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Filename contains a path or invalid characters");
  auto escape = remote_operation(pair.controller(), op("list", "Received/.."));
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().message(), "Invalid filename");

  auto caps = remote_operation(pair.controller(), op("capabilities", ""));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->display_path(), "explorer-v1");
  EXPECT_TRUE(caps->native_paths());
  EXPECT_TRUE(caps->supports_pause());
  EXPECT_GT(caps->locations_size(), 0);
  EXPECT_FALSE(caps->user_name().empty());

  // The host never runs operations for the controller's disk.
  auto reverse = remote_operation(pair.host(), op("list", "/"));
  ASSERT_FALSE(reverse);
  EXPECT_EQ(reverse.error().message(),
            "Host file service: Local filesystem is not exposed to the host. Rebuild both peers if this operation is "
            "unsupported.");
}

TEST(RemoteOperations, ARestrictedHostStaysInsideItsRootsAndReportsNoLocations) {
  Sides sides;
  sides.host.restrict_file_navigation = true;
  EnginePair pair(sides.host, sides.controller);
  auto caps = remote_operation(pair.controller(), op("capabilities", ""));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->display_path(), "explorer-v1");
  EXPECT_EQ(caps->locations_size(), 0);
  EXPECT_EQ(caps->home_directory(), "");
  EXPECT_FALSE(caps->native_paths());
  EXPECT_TRUE(caps->supports_pause());
  for (const char* path : {"/", "/etc", "\\\\server"}) {
    auto refused = remote_operation(pair.controller(), op("list", path));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), "Choose Shared or Received on the host") << path;
  }
  // Nor can an upload or a download name a folder outside the roots.
  write_file(sides.local / "x.txt", "x");
  run_transfer(pair.controller(), FileCommand::BrowserCopy{sides.local, "/tmp", "x.txt", "x.txt", true, false});
  ASSERT_TRUE(wait_until([&] {
    return state_snapshot(pair.controller()).status == "Peer cancelled: Choose Shared or Received on the host";
  })) << state_snapshot(pair.controller()).status;
  run_transfer(pair.controller(), FileCommand::Download{"passwd", "/etc", sides.local, false});
  ASSERT_TRUE(wait_until([&] {
    return state_snapshot(pair.controller()).status == "Peer cancelled: Choose Shared or Received on the host";
  })) << state_snapshot(pair.controller()).status;
  EXPECT_FALSE(std::filesystem::exists(sides.local / "passwd"));
}

TEST(RemoteOperations, ADisabledHostRefusesEverythingButStaysQuietOnCancels) {
  Sides sides;
  sides.host.transfers_enabled = false;
  EnginePair pair(sides.host, sides.controller);
  write_file(sides.local / "x.txt", "x");
  post_command(pair.controller(), FileCommand::SendFile{sides.local / "x.txt"});
  ASSERT_TRUE(wait_until([&] {
    return state_snapshot(pair.controller()).status == "Peer cancelled: File transfer is disabled";
  })) << state_snapshot(pair.controller()).status;
  EXPECT_TRUE(std::filesystem::is_empty(sides.host.receive_dir / "sub"));
  auto refused = remote_operation(pair.controller(), op("list", "Received"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Host file service: File transfer is disabled. Rebuild both peers if this operation is unsupported.");
  // The host answered two refusals and nothing else.
  int cancels = 0;
  for (const auto& m : pair.carried_to_controller()) cancels += m.has_file_cancel();
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(pair.carried_to_controller().size(), 2u);
}

TEST(Browse, StoresTheListingAndMovesTheGeneration) {
  Sides sides;
  write_file(sides.host.receive_dir / "b.txt", "1");
  write_file(sides.host.receive_dir / ".telvo-aaaaaa.part", "hidden");
  EnginePair pair(sides.host, sides.controller);
  post_command(pair.controller(), FileCommand::Browse{"Received", {"b.txt"}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).browser_generation == 1; }));
  auto json = state_json(pair.controller());
  EXPECT_EQ(json["remote"]["path"], "Received");
  EXPECT_EQ(json["remote"]["error"], "");
  ASSERT_EQ(json["remote"]["entries"].size(), 2u);
  EXPECT_EQ(json["remote"]["entries"][0].dump(), R"({"directory":true,"name":"sub","size":0})");
  EXPECT_EQ(json["remote"]["entries"][1]["name"], "b.txt");

  post_command(pair.controller(), FileCommand::Browse{"Nowhere", {}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).browser_generation == 2; }));
  EXPECT_EQ(state_json(pair.controller())["remote"]["error"], "Choose Shared or Received on the host");
}

}  // namespace
}  // namespace telvo::files
