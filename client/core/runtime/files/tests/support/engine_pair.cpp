/*
 * Joins two engines back to back with two pump threads, one per direction, so that a test can
 * watch or disturb their traffic. Each pump takes a message off one engine's outgoing channel,
 * runs the filter, logs the message and posts it to the other engine. One mutex guards both
 * filters and both logs.
 */
#include "runtime/files/tests/support/engine_pair.h"

#include <stdexcept>

namespace telvo::files::testing {

EnginePair::EnginePair(FileTransferConfig host_config, FileTransferConfig controller_config,
                       std::size_t channel_size) {
  auto [host_tx, host_rx] = common::make_channel<SessionMessage>(channel_size);
  auto [controller_tx, controller_rx] = common::make_channel<SessionMessage>(channel_size);
  host_out_ = std::move(host_rx);
  controller_out_ = std::move(controller_rx);
  auto host = start_file_session(std::move(host_config), std::move(host_tx), true);
  auto controller = start_file_session(std::move(controller_config), std::move(controller_tx), false);
  if (!host || !controller) throw std::runtime_error("file engine did not start");
  host_ = std::make_unique<FileSession>(std::move(*host));
  controller_ = std::make_unique<FileSession>(std::move(*controller));
  host_pump_ = std::thread([this] { pump(host_out_, *controller_, to_controller_, log_to_controller_); });
  controller_pump_ = std::thread([this] { pump(controller_out_, *host_, to_host_, log_to_host_); });
}

// The pumps use the sessions, channels and logs, so both are joined before those members are
// destroyed. The 5 ms receive timeout lets an idle pump notice stop_.
EnginePair::~EnginePair() {
  stop_ = true;
  host_pump_.join();
  controller_pump_.join();
}

void EnginePair::pump(common::Receiver<SessionMessage>& from, const FileSession& to, Filter& filter,
                      std::vector<FileTransferMessage>& log) {
  while (!stop_) {
    auto message = from.recv_for(std::chrono::milliseconds(5));
    if (!message || cut_) continue;
    FileTransferMessage inner = std::move(*message->mutable_file_transfer_message());
    {
      std::lock_guard lock(mutex_);
      // The filter runs with the mutex held, so one that calls a setter or reads a log would
      // deadlock. A dropped message is not logged; a changed one is logged as changed.
      if (filter && !filter(inner)) continue;
      FileTransferMessage logged = inner;
      if (logged.has_file_chunk()) logged.mutable_file_chunk()->clear_data();
      log.push_back(std::move(logged));
    }
    // Only the direction to the host has this path. The pump thread itself plays the session's
    // later turn.
    if (&to == host_.get() && as_loop_) {
      if (post_peer_message(to, std::move(inner))) {
        left_to_loop_.fetch_add(1);
        prepare_next_step(*to.link());
      }
      continue;
    }
    post_command(to, FileCommand::Peer{std::move(inner)});
  }
}

void EnginePair::set_filter_to_host(Filter filter) {
  std::lock_guard lock(mutex_);
  to_host_ = std::move(filter);
}

void EnginePair::set_filter_to_controller(Filter filter) {
  std::lock_guard lock(mutex_);
  to_controller_ = std::move(filter);
}

void EnginePair::cut() { cut_ = true; }

std::vector<FileTransferMessage> EnginePair::carried_to_host() const {
  std::lock_guard lock(mutex_);
  return log_to_host_;
}

std::vector<FileTransferMessage> EnginePair::carried_to_controller() const {
  std::lock_guard lock(mutex_);
  return log_to_controller_;
}

}  // namespace telvo::files::testing
