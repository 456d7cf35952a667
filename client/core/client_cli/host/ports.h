// What a Host session needs of its neighbours (host service, input
// injection, clipboard, file engine, local Ctrl+Alt+Del), as small
// interfaces the session and its workers call. The session builds them
// through a HostEnvironment, so tests substitute fakes and a neighbour that
// is not available on this machine is represented by an implementation that
// reports itself unavailable rather than pretending to work.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "codec/captured_frame.h"
#include "proto/session.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvo::lib {

using OutgoingSender = common::Sender<SessionMessage>;

// The session's handle on the host service (sign-in desktop, Ctrl+Alt+Del,
// console moves). Shared by the command task and the capture worker;
// operations that wait for a reply block, so they run on blocking threads.
class HostServicePort {
public:
  virtual ~HostServicePort() = default;
  virtual bool enrolled() const = 0;
  virtual bool sas_allowed() const = 0;
  virtual bool is_agent_active() const = 0;
  // Lock state of the Host's session (0 when the service does not answer).
  virtual std::uint8_t query_status() = 0;
  virtual common::Result<void> start_signin() = 0;
  virtual common::Result<capture::CapturedFrame> capture_signin_frame() = 0;
  virtual void release_signin() = 0;
  virtual common::Result<void> send_signin_input(const InputEvent& event) = 0;
  virtual common::Result<void> send_secure_attention() = 0;
  // mode 0: move a disconnected session; 1: take the console over.
  virtual common::Result<std::uint8_t> transfer_console(std::uint8_t mode) = 0;
  // At the end of the session: release the agent, lock when moved.
  virtual void release_and_lock() = 0;
};


// Local input injection with the injector's held keys and buttons.
class InputPort {
public:
  virtual ~InputPort() = default;
  virtual void set_display_size(std::uint64_t width, std::uint64_t height) = 0;
  // The error's text is what the log shows after "Input injection failed: ".
  virtual common::Result<void> inject(const InputEvent& event) = 0;
  virtual void release_all_held() = 0;
};

// The clipboard thread of the session. Requests never wait; one that cannot
// be queued is dropped with a warning.
class ClipboardPort {
public:
  virtual ~ClipboardPort() = default;
  virtual void set_enabled(bool on) = 0;
  virtual void send_current() = 0;
  virtual void apply(const ClipboardMessage& message) = 0;
};

// The session's file engine. Posting never waits. What it returns, when
// not empty, is the rest of the work on that message (hashing a received
// chunk into the whole-file check): the session runs it on its own loop
// once the answer has left, instead of waking the engine's thread for it.
class FilePort {
public:
  virtual ~FilePort() = default;
  virtual std::function<void()> post_peer(FileTransferMessage message) = 0;
};

}  // namespace telvo::lib
