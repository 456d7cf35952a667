// One accepted Controller connection on the Host, from the first frame to
// the end: the password handshake with the lock-out, the verdict with the
// granted permissions, the session's workers (writer task, command task,
// capture worker, clipboard thread, file engine) and their teardown.
//
// Includes Asio: only the Host's listener and tests include it.
#pragma once

#include "auxiliary/files/config.h"
#include "client_cli/host/password.h"
#include "client_cli/host/environment.h"
#include "client_cli/host/messages.h"
#include "client_cli/host/stream.h"
#include "client_cli/host/video_gate.h"
#include "client_cli/host/recording.h"
#include "common/bounded_queue.h"
#include "common/error.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace telvo::lib {

// The hand-over record of one accepted connection.
struct HostSessionArgs {
  std::string client_ip;
  files::FileTransferConfig file_transfer;
  std::optional<std::string> password_hash;  // PHC string; none: accept everyone
  std::optional<recording::RecordingConfig> recording;
  std::unique_ptr<HostStream> stream;
  std::shared_ptr<const PasswordHasher> hasher;
  std::shared_ptr<AttemptLimiter> limiter;
  std::uint64_t width = 1280;
  std::uint64_t height = 720;
  bool synthetic = false;
  HostPolicy policy;
  bool encrypted = false;
  std::shared_ptr<const HostEnvironment> environment;
  // Held while the connection has not been accepted; dropped once the
  // acceptance is written (the listener counts connections still waiting).
  std::shared_ptr<void> pending_slot;
};

// State shared by the session, its command task and its capture worker.
struct SessionShared {
  std::atomic<bool> running{true};
  std::atomic<bool> desktop_available{false};
  std::mutex frame_size_mutex;
  std::pair<std::uint64_t, std::uint64_t> frame_size{0, 0};
  std::mutex console_mutex;
  std::unique_ptr<ConsoleResolution> console;  // under console_mutex
  // Video packets the writer has sent, handed back to the capture worker so
  // that their buffers serve the next frames instead of new allocations.
  common::BoundedQueue<VideoPacket> spare_packets{4};
  // At most one frame between the capture worker and the socket.
  VideoGate video_gate;

  std::pair<std::uint64_t, std::uint64_t> current_frame_size() {
    std::lock_guard lock(frame_size_mutex);
    return frame_size;
  }
};

// Success when the Controller was accepted and the session later ended,
// however it ended; an error when it was refused, the handshake failed or a
// worker could not start. Logs none of these errors itself.
boost::asio::awaitable<common::Result<void>> run_host_session(HostSessionArgs args);

// The writer task: drains the outgoing channel onto the stream until every
// sender is gone, `running` is false or a write fails.
boost::asio::awaitable<void> write_session_messages(HostStream& stream,
                                                    std::vector<std::uint8_t>& buffer,
                                                    common::Receiver<SessionMessage> receiver,
                                                    std::shared_ptr<SessionShared> shared);

}  // namespace telvo::lib
