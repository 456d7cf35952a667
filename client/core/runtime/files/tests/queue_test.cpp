// The engine's queues: local commands cannot crowd out the peer's messages,
// a congested session slows the engine without ending it, and a cancel
// discards what waits.
#include "runtime/files/files.h"
#include "runtime/files/inbox.h"
#include "runtime/files/link.h"
#include "runtime/files/tests/support/engine_pair.h"
#include "runtime/files/tests/support/messages.h"
#include "runtime/files/tests/support/raw_peer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::files {
namespace {

using namespace telvo::files::testing;
using telvo::testing::TempDir;

FileCommand peer_cancel(const std::string& id) { return FileCommand::Peer{cancel_message(id, "stop")}; }

TEST(CommandInbox, PeerMessagesHaveRoomOfTheirOwn) {
  CommandInbox inbox;
  for (std::size_t i = 0; i < kLocalCommandSlots; ++i) {
    ASSERT_EQ(inbox.post(FileCommand::RefreshSharedFiles{}, 0), CommandInbox::Post::Ok);
  }
  EXPECT_EQ(inbox.post(FileCommand::RefreshSharedFiles{}, 0), CommandInbox::Post::Full);
  for (std::size_t i = 0; i < kPeerMessageSlots; ++i) {
    ASSERT_EQ(inbox.post(peer_cancel("p" + std::to_string(i)), 0), CommandInbox::Post::Ok) << i;
  }
  EXPECT_EQ(inbox.post(peer_cancel("one too many"), 0), CommandInbox::Post::Full);
  EXPECT_EQ(inbox.take_refused_peer_messages(), 1u);
  EXPECT_EQ(inbox.take_refused_peer_messages(), 0u);

  // Order is kept across both kinds; taking one frees its kind's slot.
  auto first = inbox.pop_for(std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<FileCommand::RefreshSharedFiles>(first->command.kind));
  EXPECT_EQ(inbox.post(FileCommand::RefreshSharedFiles{}, 0), CommandInbox::Post::Ok);
  inbox.close();
  EXPECT_EQ(inbox.post(peer_cancel("late"), 0), CommandInbox::Post::Closed);
  EXPECT_FALSE(inbox.pop_for(std::chrono::milliseconds(0)));
}

TEST(CommandInbox, ClosingDropsWaitingOperationsSoTheirCallersFailAtOnce) {
  CommandInbox inbox;
  std::promise<OperationReply> reply;
  auto answer = reply.get_future();
  ASSERT_EQ(inbox.post(FileCommand::RemoteOperation{FileOperationRequest{}, std::move(reply)}, 0),
            CommandInbox::Post::Ok);
  inbox.close();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(answer.get(), std::future_error);
}

TEST(CommandInbox, AWakeThatCameBeforeTheWaitIsKeptAndAnEndedWaitLeavesTheCommand) {
  // Each wait below would sleep for ever if what should end it were lost.
  CommandInbox inbox;
  inbox.kick();
  inbox.wait(std::nullopt, /*for_commands=*/false);
  ASSERT_EQ(inbox.post(FileCommand::RefreshSharedFiles{}, 7), CommandInbox::Post::Ok);
  EXPECT_FALSE(inbox.quiet());
  inbox.wait(std::nullopt, /*for_commands=*/true);
  auto waiting = inbox.try_pop();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->stamp, 7u);
  EXPECT_TRUE(inbox.quiet());
  EXPECT_FALSE(inbox.try_pop());
  // A kick from another thread ends a wait that commands do not end.
  std::thread waker([&] {
    EXPECT_EQ(inbox.post(FileCommand::RefreshSharedFiles{}, 8), CommandInbox::Post::Ok);
    inbox.kick();
  });
  inbox.wait(std::nullopt, /*for_commands=*/false);
  waker.join();
  inbox.close();
  inbox.wait(std::nullopt, /*for_commands=*/false);
  EXPECT_FALSE(inbox.try_pop());
}

TEST(Congestion, ASessionThatDrainsSlowlyDelaysTheEngineButDoesNotEndIt) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false, /*channel_size=*/1);
  // Nobody reads the session channel: 64 requests pile up in two batches.
  for (int batch = 0; batch < 2; ++batch) {
    for (int i = 0; i < 32; ++i) post_command(peer.engine(), FileCommand::Browse{"Received", {}});
    ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).revision >= 32u * (batch + 1) || batch == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto state = state_snapshot(peer.engine());
  EXPECT_FALSE(state.closed) << state.status;
  EXPECT_NE(state.status, "File queue busy; retry the action");
  // Once the session reads again every request comes through.
  int requests = 0;
  while (auto m = peer.next(std::chrono::milliseconds(500))) requests += m->has_file_browse_request();
  EXPECT_EQ(requests, 64);
  EXPECT_FALSE(state_snapshot(peer.engine()).closed);
}

TEST(Congestion, AClosedSessionChannelEndsTheEngine) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false);
  peer.outgoing().reset();
  post_command(peer.engine(), FileCommand::Browse{"Received", {}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).closed; }));
  EXPECT_EQ(state_snapshot(peer.engine()).outcome, "disconnected");
}

TEST(CommandInbox, PeerMessagesThatFindNoRoomFailTheTransferInsteadOfVanishing) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false, /*channel_size=*/1);
  post_command(peer.engine(), FileCommand::RequestSharedFile{"wanted.bin"});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).revision >= 1; }));
  // Hold the engine behind a full session channel, then flood it.
  for (int i = 0; i < 32; ++i) post_command(peer.engine(), FileCommand::Browse{"Received", {}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).revision >= 32; }));
  for (int i = 0; i < 300; ++i) peer.send(cancel_message("file-flood-" + std::to_string(i), "x"));
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).outcome == "failed"; }))
      << state_snapshot(peer.engine()).status;
  // The engine may notice the refusals while the flood still runs, so the
  // count in the text is whatever had been refused by then.
  EXPECT_TRUE(state_snapshot(peer.engine())
                  .status.starts_with("File transfer failed: Peer sent more file messages than the engine can hold ("))
      << state_snapshot(peer.engine()).status;
  // Read until the engine's own cancel arrives; the long wait only bounds a
  // run in which it never comes (a busy machine may hold it for a while).
  bool told = false;
  while (!told) {
    auto m = peer.next(std::chrono::seconds(20));
    if (!m) break;
    told = m->has_file_cancel() && m->file_cancel().reason().starts_with("Peer sent more file messages");
  }
  EXPECT_TRUE(told);
}

TEST(Cancel, DiscardsCommandsPostedBeforeIt) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false, /*channel_size=*/1);
  // Hold the engine: its single channel slot is taken and 32 requests wait
  // in its own queue, so the next commands stay in the inbox.
  for (int i = 0; i < 32; ++i) post_command(peer.engine(), FileCommand::Browse{"Received", {}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).revision >= 32; }));
  post_command(peer.engine(), FileCommand::Browse{"Received", {}});
  ASSERT_TRUE(wait_until([&] { return state_snapshot(peer.engine()).revision >= 33; }));
  post_command(peer.engine(), FileCommand::RefreshSharedFiles{});
  post_command(peer.engine(), FileCommand::RefreshSharedFiles{});
  post_command(peer.engine(), FileCommand::Cancel{});
  int lists = 0;
  int browses = 0;
  while (auto m = peer.next(std::chrono::milliseconds(300))) {
    lists += m->has_file_list_request();
    browses += m->has_file_browse_request();
  }
  EXPECT_EQ(lists, 0);
  EXPECT_LE(browses, 1);  // the one already handed to the session
  auto state = state_snapshot(peer.engine());
  EXPECT_EQ(state.status, "Cancelled locally");
  EXPECT_EQ(state.outcome, "cancelled");
  EXPECT_EQ(state.revision, 34u);  // 33 handled commands and the cancel; the two void ones count nothing
}

TEST(RemoteOperationHandle, FailsAtOnceWhenClosedOrWhenTheEngineEnds) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close_session(peer.engine());
  });
  auto started = std::chrono::steady_clock::now();
  auto pending = remote_operation(peer.engine(), FileOperationRequest{});
  closer.join();
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().message(), "Remote file operation timed out or session closed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(remote_operation(peer.engine(), FileOperationRequest{}).error().message(), "File session has closed");
}

TEST(RemoteOperationHandle, TheThirtyThirdWaitingOperationIsRefusedAtOnce) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false);
  std::vector<std::thread> waiting;
  std::atomic<int> failed{0};
  for (int i = 0; i < 32; ++i) {
    waiting.emplace_back([&] { failed += !remote_operation(peer.engine(), FileOperationRequest{}); });
  }
  int requests = 0;
  while (requests < 32 && peer.next(std::chrono::seconds(5))) ++requests;
  ASSERT_EQ(requests, 32);
  auto refused = remote_operation(peer.engine(), FileOperationRequest{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Remote file operation timed out or session closed");
  EXPECT_TRUE(wait_until([&] {
    return state_snapshot(peer.engine()).status == "File transfer failed: Too many file operations";
  })) << state_snapshot(peer.engine()).status;
  close_session(peer.engine());
  for (auto& t : waiting) t.join();
  EXPECT_EQ(failed.load(), 32);
}

}  // namespace
}  // namespace telvo::files
