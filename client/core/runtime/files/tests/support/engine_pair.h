// Two file engines, a host and a controller, joined by the session channels
// the way two session processes join them over the network: what one engine
// sends arrives at the other as a Peer command. A filter per direction can
// hold back or change messages on the way.
#pragma once

#include "support/test_support.h"

#include "common/channel.h"
#include "runtime/files/files.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace telvo::files::testing {

// Returns false to drop the message.
using Filter = std::function<bool(FileTransferMessage&)>;

class EnginePair {
public:
  EnginePair(FileTransferConfig host_config, FileTransferConfig controller_config, std::size_t channel_size = 128);
  ~EnginePair();

  const FileSession& host() const { return *host_; }
  const FileSession& controller() const { return *controller_; }
  FileSession& host() { return *host_; }
  FileSession& controller() { return *controller_; }

  // From now on messages reach the host as the Host's session hands them over
  // (post_peer_message, then prepare_next_step on its next turn when due).
  void deliver_to_host_as_a_loop() { as_loop_ = true; }
  // How many of them left their preparation to that later turn.
  std::size_t left_to_the_loop() const { return left_to_loop_.load(); }

  void set_filter_to_host(Filter filter);
  void set_filter_to_controller(Filter filter);
  // Stops carrying messages either way (a vanished network).
  void cut();
  // Every message carried so far, in order, by direction.
  std::vector<FileTransferMessage> carried_to_host() const;
  std::vector<FileTransferMessage> carried_to_controller() const;

private:
  void pump(common::Receiver<SessionMessage>& from, const FileSession& to, Filter& filter,
            std::vector<FileTransferMessage>& log);

  common::Receiver<SessionMessage> host_out_;
  common::Receiver<SessionMessage> controller_out_;
  std::unique_ptr<FileSession> host_;
  std::unique_ptr<FileSession> controller_;
  mutable std::mutex mutex_;
  Filter to_host_;
  Filter to_controller_;
  std::vector<FileTransferMessage> log_to_host_;
  std::vector<FileTransferMessage> log_to_controller_;
  std::atomic<bool> cut_{false};
  std::atomic<bool> as_loop_{false};
  std::atomic<std::size_t> left_to_loop_{0};
  std::atomic<bool> stop_{false};
  std::thread host_pump_;
  std::thread controller_pump_;
};

using telvo::testing::wait_until;

}  // namespace telvo::files::testing
