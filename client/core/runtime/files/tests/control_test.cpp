// Pause, cancel, time-out and shutdown of running transfers between two
// engines.
#include "runtime/files/files.h"
#include "runtime/files/link.h"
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
  std::filesystem::path source;
  std::string data = pattern(1 << 20, 11);
  Sides() {
    host.receive_dir = dir / "host-in";
    controller.receive_dir = dir / "controller-in";
    source = dir / "big.bin";
    write_file(source, data);
  }
};

int count_pauses(const std::vector<FileTransferMessage>& messages, bool paused) {
  int n = 0;
  for (const auto& m : messages) n += m.has_file_pause() && m.file_pause().paused() == paused;
  return n;
}

int count_chunks(const std::vector<FileTransferMessage>& messages) {
  int n = 0;
  for (const auto& m : messages) n += m.has_file_chunk();
  return n;
}

TEST(Pause, TheSenderPausingHoldsChunksUntilItResumes) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  ASSERT_TRUE(set_paused(pair.controller(), true));
  post_command(pair.controller(), FileCommand::SendFile{sides.source});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).paused && state_snapshot(pair.controller()).paused; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(count_chunks(pair.carried_to_host()), 0);
  EXPECT_EQ(count_pauses(pair.carried_to_host(), true), 1);
  EXPECT_TRUE(pair.carried_to_host().front().has_file_offer());

  ASSERT_TRUE(set_paused(pair.controller(), false));
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).outcome == "completed"; }));
  EXPECT_EQ(count_pauses(pair.carried_to_host(), true), 1);
  EXPECT_EQ(count_pauses(pair.carried_to_host(), false), 1);
  EXPECT_EQ(count_chunks(pair.carried_to_host()), 16);
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).outcome == "completed"; }));
  EXPECT_EQ(read_file(std::filesystem::canonical(sides.host.receive_dir) / "big.bin"), sides.data);
  EXPECT_FALSE(state_snapshot(pair.host()).paused);
}

TEST(Pause, TheReceiverPausingHoldsItsAcksUntilItResumes) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  ASSERT_TRUE(set_paused(pair.host(), true));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(pair.carried_to_controller().empty());  // nothing to pause yet: nothing sent
  post_command(pair.controller(), FileCommand::SendFile{sides.source});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).paused; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // At most the chunk already in flight when the pause arrived got through.
  EXPECT_LE(count_chunks(pair.carried_to_host()), 1);
  EXPECT_LE(state_snapshot(pair.host()).bytes, 65536u);
  EXPECT_EQ(count_pauses(pair.carried_to_controller(), true), 1);

  ASSERT_TRUE(set_paused(pair.host(), false));
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).outcome == "completed"; }));
  EXPECT_EQ(count_pauses(pair.carried_to_controller(), false), 1);
  EXPECT_EQ(read_file(std::filesystem::canonical(sides.host.receive_dir) / "big.bin"), sides.data);
}

struct Ending {
  const char* what;
  std::function<void(EnginePair&)> act;
  const char* host_status;  // nullptr: not checked
  const char* host_outcome;
  const char* controller_status;
  const char* controller_outcome;
};

TEST(Ending, CancelTimeOutAndShutdownLeaveNoPartialFile) {
  const char* lost = "Connection lost. Reconnect and reopen File Transfer. Partial files are removed.";
  const Ending cases[] = {
      {"sender cancels", [](EnginePair& p) { post_command(p.controller(), FileCommand::Cancel{}); },
       "Peer cancelled: Cancelled locally", "failed", "Cancelled locally", "cancelled"},
      {"receiver cancels", [](EnginePair& p) { post_command(p.host(), FileCommand::Cancel{}); },
       "Cancelled locally", "cancelled", "Peer cancelled: Cancelled locally", "failed"},
      {"receiver times out",
       [](EnginePair& p) { p.host().link()->transfer_timeout_ms = 150; },
       "Transfer timed out", "cancelled", "Peer cancelled: Transfer timed out", "failed"},
      {"network vanishes, both time out",
       [](EnginePair& p) {
         p.cut();
         p.host().link()->transfer_timeout_ms = 150;
         p.controller().link()->transfer_timeout_ms = 150;
       },
       "Transfer timed out", "cancelled", "Transfer timed out", "cancelled"},
      {"receiver's session ends", [](EnginePair& p) { close_session(p.host()); }, lost, "disconnected", nullptr,
       nullptr},
      {"sender's session ends, receiver times out",
       [](EnginePair& p) {
         close_session(p.controller());
         p.host().link()->transfer_timeout_ms = 150;
       },
       // The closed engine's status is not checked: the peer's cancel posted
       // to it afterwards reports the queue as gone there.
       "Transfer timed out", "cancelled", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Sides sides;
    EnginePair pair(sides.host, sides.controller);
    // Only chunk 0 gets through, so the transfer stays half done.
    pair.set_filter_to_host([](FileTransferMessage& m) { return !m.has_file_chunk() || m.file_chunk().chunk_index() == 0; });
    post_command(pair.controller(), FileCommand::SendFile{sides.source});
    ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).bytes == 65536; })) << c.what;
    ASSERT_TRUE(has_partial_files(sides.host.receive_dir)) << c.what;

    c.act(pair);
    ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).status == c.host_status; }))
        << c.what << ": " << state_snapshot(pair.host()).status;
    EXPECT_EQ(state_snapshot(pair.host()).outcome, c.host_outcome) << c.what;
    if (c.controller_status != nullptr) {
      ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).status == c.controller_status; }))
          << c.what << ": " << state_snapshot(pair.controller()).status;
      EXPECT_EQ(state_snapshot(pair.controller()).outcome, c.controller_outcome) << c.what;
    }
    EXPECT_FALSE(has_partial_files(sides.host.receive_dir)) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(sides.host.receive_dir)) << c.what;
    EXPECT_FALSE(state_snapshot(pair.host()).busy) << c.what;
  }
}

TEST(Ending, APausedTransferDoesNotTimeOut) {
  Sides sides;
  EnginePair pair(sides.host, sides.controller);
  ASSERT_TRUE(set_paused(pair.controller(), true));
  post_command(pair.controller(), FileCommand::SendFile{sides.source});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).paused; }));
  // Both sides know of the pause before the short time-out applies.
  pair.host().link()->transfer_timeout_ms = 100;
  pair.controller().link()->transfer_timeout_ms = 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(state_snapshot(pair.host()).paused);
  EXPECT_EQ(state_snapshot(pair.host()).outcome, "");
  ASSERT_TRUE(set_paused(pair.controller(), false));
  EXPECT_TRUE(wait_until([&] { return state_snapshot(pair.host()).outcome == "completed"; }));
}

TEST(Ending, APendingDownloadWithoutOfferTimesOutAndTellsTheHost) {
  Sides sides;
  FileTransferConfig host = sides.host;
  host.share_dir = sides.dir / "share";
  std::filesystem::create_directories(*host.share_dir);
  write_file(*host.share_dir / "s.txt", "shared");
  EnginePair pair(host, sides.controller);
  pair.set_filter_to_controller([](FileTransferMessage& m) { return !m.has_file_offer(); });
  pair.controller().link()->transfer_timeout_ms = 150;
  post_command(pair.controller(), FileCommand::RequestSharedFile{"s.txt"});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.controller()).status == "Transfer timed out"; }));
  ASSERT_TRUE(wait_until([&] { return state_snapshot(pair.host()).status == "Peer cancelled: Transfer timed out"; }))
      << state_snapshot(pair.host()).status;
}

}  // namespace
}  // namespace telvo::files
