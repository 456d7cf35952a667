// The Host's handle on the host service: status, the sign-in agent with its
// frames and input, Ctrl+Alt+Del and console transfers, over the service pipe.
//
// All pipe traffic runs on one thread per client (the pipe worker), which
// serves the callers' commands one at a time in the order they were posted.
// The waiting operations block the calling thread up to their time-out, so
// callers run them on blocking workers; send_signin_input, release_signin and
// is_agent_active never block. Copies of a client share the worker, its queue
// and the flags; the worker ends after the last copy is gone.
#pragma once

#include "codec/captured_frame.h"
#include "windows_host/pipe/protocol.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace telvo {
class InputEvent;
}

namespace telvo::windows_host {

// Sign-in desktop frames arrive as RGBA pictures (alpha 255) and are used as
// captured frames without conversion.
using SignInFrame = capture::CapturedFrame;

// How long callers wait for the pipe worker; tests shorten them.
struct ClientTimings {
  std::chrono::milliseconds startup{5000};
  std::chrono::milliseconds status{5000};
  std::chrono::milliseconds start_signin{9000};
  std::chrono::milliseconds frame{5000};
  std::chrono::milliseconds secure_attention{5000};
  std::chrono::milliseconds console_transfer{30000};
};

inline constexpr std::size_t kCommandQueueSize = 64;

class HostServiceClient {
public:
  struct Handle;
  HostServiceClient(std::shared_ptr<Handle> handle, bool enrolled, bool sas_allowed);

  // The lock state of the Host's session (0 unknown .. 4 other); 0 on any failure.
  std::uint8_t query_status() const;
  PipeResult<void> start_signin() const;
  PipeResult<SignInFrame> capture_signin_frame() const;
  // Queues the event for the sign-in agent; success means queued.
  PipeResult<void> send_signin_input(const InputEvent& event) const;
  void release_signin() const;
  PipeResult<void> send_secure_attention() const;
  // mode 0 moves a disconnected session, 1 takes the console over; returns
  // the result byte 1 (moved) .. 4 (no console session).
  PipeResult<std::uint8_t> transfer_console(std::uint8_t mode) const;
  bool is_agent_active() const;
  // The end-of-session release: no further request reaches the service.
  void release_and_lock() const;

  bool enrolled() const { return enrolled_; }
  bool sas_allowed() const { return sas_allowed_; }

private:
  std::shared_ptr<Handle> handle_;
  bool enrolled_;
  bool sas_allowed_;
};

// Starts the pipe worker and waits (up to the start-up time) for its first
// status reply; with `enabled` false the worker never contacts the service.
PipeResult<HostServiceClient> spawn_service_worker(bool enabled, ClientTimings timings = {});

// True when this process moved its session to the console and runs in the
// active console session.
bool is_moved_console_session();

}  // namespace telvo::windows_host
