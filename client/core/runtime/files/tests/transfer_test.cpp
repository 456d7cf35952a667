/*
 * Runs whole transfers between two real engines and checks both what they report and what lands on
 * disk. Sides lays out the folders, EnginePair carries the messages, and the tests post commands
 * and then poll state snapshots, because the engines work on their own threads. Two smaller tests
 * pin the initial state and the form of transfer ids.
 */
#include "auxiliary/files/sha256.h"
#include "runtime/files/files.h"
#include "runtime/files/json.h"
#include "runtime/files/tests/support/engine_pair.h"
#include "runtime/files/tests/support/messages.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace telvo::files {
namespace {

using telvo::files::testing::EnginePair;
using telvo::files::testing::has_partial_files;
using telvo::files::testing::pattern;
using telvo::files::testing::wait_until;
using telvo::testing::read_file;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// Declare it before the EnginePair, as the tests do: locals are destroyed in reverse order, so the
// pair goes while the folders still exist. The receive folders are only named here, not created,
// and the controller shares nothing.
struct Sides {
  TempDir dir;
  FileTransferConfig host;
  FileTransferConfig controller;
  Sides() {
    host.receive_dir = dir / "host-in";
    host.share_dir = dir / "host-share";
    controller.receive_dir = dir / "controller-in";
    std::filesystem::create_directories(*host.share_dir);
    std::filesystem::create_directories(dir / "controller-files");
  }
};

bool outcome_is(const FileSession& session, const std::string& outcome) {
  return state_snapshot(session).outcome == outcome;
}

TEST(FileSessionState, StartsWithTheReceiveFolderAndZeroes) {
  auto [tx, rx] = common::make_channel<SessionMessage>(8);
  FileTransferConfig config;
  config.receive_dir = "/tmp/somewhere/in";
  auto session = start_file_session(config, tx, true);
  ASSERT_TRUE(session);
  auto json = state_json(*session);
  // Compares the whole text, so adding, renaming or reordering a field fails here too.
  EXPECT_EQ(json.dump(),
            R"({"browser_generation":0,"busy":false,"bytes":0,"closed":false,"conflict":false,"outcome":"",)"
            R"("paused":false,"remote":null,"revision":0,"status":"Receive folder: /tmp/somewhere/in","total":0})");
}

TEST(FileSessionState, TransferIdsAreFileAndThirtyTwoHexDigits) {
  std::regex form("file-[0-9a-f]{32}");
  std::string first = new_transfer_id();
  // Five characters of "file-" and 32 digits make 37.
  EXPECT_EQ(first.size(), 37u);
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, new_transfer_id());
}

// A Host session hands chunks over on its loop and hashes what they wrote
// into the whole-file check on a later turn, instead of waking the engine
// thread for it: the file still arrives whole with its hash verified.
TEST(Transfer, ChunksWhosePreparationIsLeftToTheLoopArriveVerified) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  // Set before the command is posted, so that the offer and every chunk take the loop path.
  pair.deliver_to_host_as_a_loop();
  const std::string data = pattern((2 << 20) + 123, 7);  // 33 chunks, the last one short
  write_file(sides.dir / "controller-files" / "loop.bin", data);
  post_command(pair.controller(), FileCommand::SendFile{sides.dir / "controller-files" / "loop.bin"});
  ASSERT_TRUE(wait_until([&] { return outcome_is(pair.controller(), "completed"); }))
      << state_snapshot(pair.controller()).status;
  // The status shows the resolved path, so the expected one is resolved as well; the two would
  // differ if the temporary folder were reached through a symbolic link.
  auto saved = std::filesystem::canonical(sides.host.receive_dir) / "loop.bin";
  // The two engines publish their states independently, so the sender's "completed" does not prove
  // that the host's status is already visible.
  ASSERT_TRUE(wait_until([&] {
    return state_snapshot(pair.host()).status == "Saved " + saved.string() + " — SHA-256 verified";
  })) << state_snapshot(pair.host()).status;
  EXPECT_EQ(read_file(saved), data);
  // Chunks handled in place left their hashing to the loop; the last one
  // never does (its completion is the engine thread's).
  EXPECT_GT(pair.left_to_the_loop(), 0u);
  // With 33 chunks and the last one excluded, at most 32 can be counted.
  EXPECT_LT(pair.left_to_the_loop(), 33u);
}

TEST(Transfer, MovesAMegabyteAndAnEmptyFileEachWayWithVerifiedHashes) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  const std::string megabyte = pattern(1 << 20, 1);
  write_file(sides.dir / "controller-files" / "big.bin", megabyte);
  write_file(sides.dir / "controller-files" / "empty.txt", "");

  for (const char* name : {"big.bin", "empty.txt"}) {
    post_command(pair.controller(), FileCommand::SendFile{sides.dir / "controller-files" / name});
    // The wait is on a text that holds the file name. In the second round the outcome is still
    // "completed" from the first, so waiting on the outcome alone could pass too early.
    std::string sent = std::string("Sent ") + name + " — SHA-256 verified";
    ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).status == sent; }))
        << state_snapshot(pair.controller()).status;
    auto saved = std::filesystem::canonical(sides.host.receive_dir) / name;
    ASSERT_TRUE(wait_until([&] {
      return state_snapshot(pair.host()).status == "Saved " + saved.string() + " — SHA-256 verified";
    })) << state_snapshot(pair.host()).status;
    EXPECT_EQ(state_snapshot(pair.controller()).outcome, "completed");
    EXPECT_EQ(state_snapshot(pair.host()).outcome, "completed");
    EXPECT_EQ(read_file(saved), read_file(sides.dir / "controller-files" / name));
  }
  EXPECT_EQ(state_snapshot(pair.controller()).bytes, 0u);  // the empty file was last
  // Checked again after the second transfer, against the data in memory, to show that receiving
  // the empty file left the first one intact.
  EXPECT_EQ(read_file(std::filesystem::canonical(sides.host.receive_dir) / "big.bin"), megabyte);

  // The other way: the host's shared file to the controller's receive folder.
  write_file(*sides.host.share_dir / "shared.bin", pattern(300000, 2));
  post_command(pair.controller(), FileCommand::RefreshSharedFiles{});
  std::optional<std::vector<FileEntry>> listed;
  // The predicate stores the list as it polls, because a list is handed out once: the repeated
  // take further down must find nothing.
  ASSERT_TRUE(wait_until([&] { return (listed = take_shared_files(pair.controller())).has_value(); }));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name(), "shared.bin");
  EXPECT_EQ((*listed)[0].size(), 300000u);
  EXPECT_FALSE(take_shared_files(pair.controller()).has_value());
  EXPECT_EQ(state_snapshot(pair.controller()).status, "1 remote shared files");

  post_command(pair.controller(), FileCommand::RequestSharedFile{"shared.bin"});
  ASSERT_TRUE(wait_until([&] {
    // The prefix is enough here, as the controller's earlier statuses began with "Sent" or with
    // the count of shared files.
    return state_snapshot(pair.controller()).status.starts_with("Saved ");
  })) << state_snapshot(pair.controller()).status;
  EXPECT_EQ(read_file(sides.controller.receive_dir / "shared.bin"), pattern(300000, 2));
  EXPECT_TRUE(wait_until([&] { return outcome_is(pair.host(), "completed"); }));
  // Looks through the whole temporary tree, so a leftover on either side is found. It comes after
  // both engines have reported the end of the last transfer.
  EXPECT_FALSE(has_partial_files(sides.dir.path()));
}

}  // namespace
}  // namespace telvo::files
