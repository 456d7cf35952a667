// One file engine driven by the test as its peer: the test posts the peer's
// messages and reads what the engine sends back.
#pragma once

#include "common/channel.h"
#include "runtime/files/files.h"

#include <chrono>
#include <optional>

namespace telvo::files::testing {

class RawPeer {
public:
  RawPeer(FileTransferConfig config, bool is_host, std::size_t channel_size = 128);

  const FileSession& engine() const { return *session_; }
  void send(FileTransferMessage message) const;
  // The engine's next message, or nullopt after `timeout`.
  std::optional<FileTransferMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  common::Receiver<SessionMessage>& outgoing() { return out_; }

private:
  common::Receiver<SessionMessage> out_;
  std::optional<FileSession> session_;
};

}  // namespace telvo::files::testing
