#include "runtime/files/files.h"
#include "runtime/files/link.h"
#include "runtime/files/tests/support/engine_pair.h"
#include "runtime/files/tests/support/messages.h"
#include "runtime/files/tests/support/raw_peer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::files {
namespace {

using namespace telvo::files::testing;
using telvo::testing::TempDir;
using telvo::testing::write_file;

// The engine's next FileCancel, skipping the answers before it.
std::optional<FileTransferMessage> next_cancel(RawPeer& peer) {
  while (auto m = peer.next()) {
    if (m->has_file_cancel()) return m;
  }
  return std::nullopt;
}

TEST(BadInput, EveryBrokenTransferEndsWithItsTextAndLeavesNothingBehind) {
  const std::string data = pattern(200000, 4);
  const std::string id = "file-peer-1";
  FileTransferMessage oversized = chunk_message(id, data, 0);
  oversized.mutable_file_chunk()->set_data(pattern(65537, 9));
  FileTransferMessage bad_checksum = chunk_message(id, data, 0);
  bad_checksum.mutable_file_chunk()->set_checksum(std::string(32, '\0'));
  FileTransferMessage wrong_hash = offer_message(id, "data.bin", data);
  wrong_hash.mutable_file_offer()->set_sha256_hash(std::string(64, 'a'));
  FileTransferMessage complete_early;
  complete_early.set_transfer_id(id);
  complete_early.mutable_file_complete()->set_verified(true);
  FileTransferMessage empty_message;
  empty_message.set_transfer_id(id);

  struct Case {
    const char* what;
    std::vector<FileTransferMessage> messages;
    std::string cancel_id;
    const char* reason;
  };
  const Case cases[] = {
      {"name with NUL", {offer_message(id, std::string("a\0b", 3), data)}, id,
       "Filename contains a path or invalid characters"},
      {"name with separator", {offer_message(id, "../up.bin", data)}, id,
       "Filename contains a path or invalid characters"},
      {"absolute name", {offer_message(id, "/etc/passwd", data)}, id, "Filename contains a path or invalid characters"},
      {"oversized chunk", {offer_message(id, "data.bin", data), oversized}, id, "Chunk size does not match offer"},
      {"chunk out of order", {offer_message(id, "data.bin", data), chunk_message(id, data, 1)}, id,
       "Unexpected chunk index"},
      {"chunk checksum", {offer_message(id, "data.bin", data), bad_checksum}, id, "Chunk checksum mismatch"},
      {"whole-file hash", {wrong_hash, chunk_message(id, data, 0), chunk_message(id, data, 1),
                           chunk_message(id, data, 2), chunk_message(id, data, 3)},
       id, "File SHA-256 mismatch"},
      {"short file", {offer_message(id, "data.bin", data), chunk_message(id, data, 0), complete_early}, id,
       "Unexpected message for transfer phase"},
      {"empty id", {offer_message("", "data.bin", data)}, "", "Invalid transfer ID"},
      {"long id", {offer_message(std::string(101, 'i'), "data.bin", data)}, std::string(101, 'i'),
       "Invalid transfer ID"},
      {"no content", {empty_message}, id, "Empty transfer message"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FileTransferConfig config;
    config.receive_dir = dir / "in";
    RawPeer peer(config, true);
    for (const auto& m : c.messages) peer.send(m);
    auto cancel = next_cancel(peer);
    ASSERT_TRUE(cancel) << c.what;
    EXPECT_EQ(cancel->transfer_id(), c.cancel_id) << c.what;
    EXPECT_EQ(cancel->file_cancel().reason(), c.reason) << c.what;
    auto state = state_snapshot(peer.engine());
    EXPECT_EQ(state.status, std::string("File transfer failed: ") + c.reason) << c.what;
    EXPECT_EQ(state.outcome, "failed") << c.what;
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(dir / "in", ec) || std::filesystem::is_empty(dir / "in")) << c.what;
  }
}

// Chunks and acknowledgements that come while the transfer waits for them
// are mostly handled on the thread that posts them; they are checked exactly
// as the engine thread checks them.
TEST(BadInput, ChunksAndAcksThatComeWhileTheTransferWaitsAreCheckedTheSameWay) {
  const std::string data = pattern(200000, 6);
  const std::string id = "file-peer-2";
  FileTransferMessage bad_checksum = chunk_message(id, data, 1);
  bad_checksum.mutable_file_chunk()->set_checksum(std::string(32, '\0'));
  FileTransferMessage short_chunk = chunk_message(id, data, 1);
  short_chunk.mutable_file_chunk()->mutable_data()->pop_back();
  struct Case {
    const char* what;
    FileTransferMessage late;  // sent after chunk 0 was acknowledged
    const char* reason;
  };
  const Case cases[] = {
      {"chunk again", chunk_message(id, data, 0), "Unexpected chunk index"},
      {"chunk skipped", chunk_message(id, data, 2), "Unexpected chunk index"},
      {"chunk checksum", bad_checksum, "Chunk checksum mismatch"},
      {"short chunk", short_chunk, "Chunk size does not match offer"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FileTransferConfig config;
    config.receive_dir = dir / "in";
    RawPeer peer(config, true);
    peer.send(offer_message(id, "data.bin", data));
    auto accept = peer.next();
    ASSERT_TRUE(accept && accept->has_file_accept()) << c.what;
    peer.send(chunk_message(id, data, 0));
    auto ack = peer.next();
    ASSERT_TRUE(ack && ack->has_file_ack()) << c.what;
    EXPECT_EQ(ack->file_ack().chunk_index(), 0u) << c.what;
    EXPECT_EQ(state_snapshot(peer.engine()).bytes, 65536u) << c.what;
    peer.send(c.late);
    auto cancel = next_cancel(peer);
    ASSERT_TRUE(cancel) << c.what;
    EXPECT_EQ(cancel->file_cancel().reason(), c.reason) << c.what;
    auto state = state_snapshot(peer.engine());
    EXPECT_EQ(state.status, std::string("File transfer failed: ") + c.reason) << c.what;
    EXPECT_EQ(state.outcome, "failed") << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "in")) << c.what;
  }

  // The sending side: an acknowledgement of a chunk that is not in flight.
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  write_file(dir / "out.bin", data);
  RawPeer peer(config, false);
  post_command(peer.engine(), FileCommand::SendFile{dir / "out.bin"});
  auto offer = peer.next();
  ASSERT_TRUE(offer && offer->has_file_offer());
  FileTransferMessage accept;
  accept.set_transfer_id(offer->transfer_id());
  accept.mutable_file_accept()->set_accepted(true);
  peer.send(accept);
  for (std::uint32_t index : {0u, 1u}) {
    auto chunk = peer.next();
    ASSERT_TRUE(chunk && chunk->has_file_chunk());
    EXPECT_EQ(chunk->file_chunk().chunk_index(), index);
    if (index == 0) peer.send(ack_message(offer->transfer_id(), 0));
  }
  peer.send(ack_message(offer->transfer_id(), 0));
  auto cancel = next_cancel(peer);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->file_cancel().reason(), "Unexpected chunk acknowledgement");
  EXPECT_EQ(state_snapshot(peer.engine()).status, "File transfer failed: Unexpected chunk acknowledgement");
}

TEST(BadInput, IdsOfOneAndOneHundredBytesAreAccepted) {
  for (std::size_t length : {std::size_t{1}, std::size_t{100}}) {
    TempDir dir;
    FileTransferConfig config;
    config.receive_dir = dir / "in";
    RawPeer peer(config, true);
    std::string id(length, 'k');
    peer.send(offer_message(id, "x.txt", "hi"));
    auto accept = peer.next();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->transfer_id(), id);
    EXPECT_TRUE(accept->file_accept().accepted());
  }
}

TEST(BadInput, APeerThatVanishesMidTransferTimesOutAndTheTemporaryFileGoes) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, true);
  const std::string data = pattern(200000, 5);
  peer.send(offer_message("file-v", "v.bin", data));
  peer.send(chunk_message("file-v", data, 0));
  ASSERT_TRUE(peer.next());  // accept
  ASSERT_TRUE(peer.next());  // ack of chunk 0
  EXPECT_TRUE(has_partial_files(dir / "in"));
  // Only now the peer's silence starts to count.
  peer.engine().link()->transfer_timeout_ms = 200;
  auto cancel = next_cancel(peer);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->file_cancel().reason(), "Transfer timed out");
  auto state = state_snapshot(peer.engine());
  EXPECT_EQ(state.status, "Transfer timed out");
  EXPECT_EQ(state.outcome, "cancelled");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "in"));
}

TEST(BadInput, ControllerRefusesFilesItDidNotRequest) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, false);
  peer.send(offer_message("file-u", "pushed.exe", "MZ"));
  auto cancel = next_cancel(peer);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->file_cancel().reason(), "Unrequested incoming file");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(dir / "in" / "pushed.exe", ec));
}

TEST(BadInput, ABusyReceiverRefusesASecondOfferAndKeepsTheFirst) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, true);
  const std::string data = pattern(100000, 6);
  peer.send(offer_message("file-a", "a.bin", data));
  ASSERT_TRUE(peer.next()->file_accept().accepted());
  peer.send(offer_message("file-b", "b.bin", "x"));
  auto refused = peer.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->transfer_id(), "file-b");
  EXPECT_FALSE(refused->file_accept().accepted());
  EXPECT_EQ(refused->file_accept().reason(), "A transfer is already active");
  peer.send(chunk_message("file-a", data, 0));
  EXPECT_TRUE(peer.next()->has_file_ack());
  peer.send(chunk_message("file-a", data, 1));
  auto complete = peer.next();
  ASSERT_TRUE(complete);
  EXPECT_TRUE(complete->file_complete().verified());
  EXPECT_EQ(state_snapshot(peer.engine()).outcome, "completed");
}

TEST(StrayMessages, AMessageForAnotherTransferLeavesTheRunningOneAlone) {
  TempDir dir;
  FileTransferConfig config;
  config.receive_dir = dir / "in";
  RawPeer peer(config, true);
  const std::string data = pattern(100000, 7);
  peer.send(offer_message("file-a", "a.bin", data));
  ASSERT_TRUE(peer.next()->file_accept().accepted());
  peer.send(chunk_message("file-a", data, 0));
  ASSERT_TRUE(peer.next()->has_file_ack());
  std::string before = state_snapshot(peer.engine()).status;

  peer.send(ack_message("file-unknown", 3));
  auto answer = peer.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->transfer_id(), "file-unknown");
  EXPECT_EQ(answer->file_cancel().reason(), "No matching active transfer");
  auto state = state_snapshot(peer.engine());
  EXPECT_EQ(state.status, before);
  EXPECT_NE(state.outcome, "failed");

  // A cancel for nothing changes nothing and is not answered.
  peer.send(cancel_message("file-unknown", "whatever"));
  peer.send(chunk_message("file-a", data, 1));
  auto complete = peer.next();
  ASSERT_TRUE(complete);
  EXPECT_TRUE(complete->has_file_complete());
  EXPECT_EQ(state_snapshot(peer.engine()).outcome, "completed");
}

}  // namespace
}  // namespace telvo::files
