/*
 * Starts a single engine and keeps the receiving end of its session channel, so that the test
 * stands in for the other side: send() posts to the engine as a peer command and next() unwraps
 * what the engine put on the channel.
 */
#include "runtime/files/tests/support/raw_peer.h"

#include <stdexcept>

namespace telvo::files::testing {

RawPeer::RawPeer(FileTransferConfig config, bool is_host, std::size_t channel_size) {
  auto [tx, rx] = common::make_channel<SessionMessage>(channel_size);
  out_ = std::move(rx);
  auto session = start_file_session(std::move(config), std::move(tx), is_host);
  if (!session) throw std::runtime_error("file engine did not start");
  session_.emplace(std::move(*session));
}

void RawPeer::send(FileTransferMessage message) const {
  post_command(*session_, FileCommand::Peer{std::move(message)});
}

std::optional<FileTransferMessage> RawPeer::next(std::chrono::milliseconds timeout) {
  auto message = out_.recv_for(timeout);
  if (!message) return std::nullopt;
  return std::move(*message->mutable_file_transfer_message());
}

}  // namespace telvo::files::testing
