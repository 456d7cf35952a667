// The console display mode of a Host session: once the session runs on the
// physical console, the console follows the Controller's display size (or the
// size the Remote Desktop session had), a refused change is retried on later
// frames up to ten times, and a mode this session changed is restored when
// the session ends.
//
// One ConsoleResolution per Host session, shared behind the session's mutex
// by the command handling and the capture worker; every call runs with that
// mutex held, so display-mode changes never overlap.
#pragma once

#include "capture/display_modes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace telvo::lib {

// What ConsoleResolution needs of the machine; the capture layer provides the
// real one, tests a fake.
class ConsoleDisplay {
public:
  virtual ~ConsoleDisplay() = default;
  virtual bool is_remote_session() = 0;
  virtual bool default_desktop_usable() = 0;
  // True when this process already moved its session to the console and runs
  // in the active console session.
  virtual bool is_moved_console_session() = 0;
  virtual capture::ResolutionOutcome set_display_resolution(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool restore_display_mode() = 0;
  virtual std::string describe_display_modes() = 0;
};

// The console of this machine: the capture layer's display-mode and session
// calls, and the service client's record of a move to the console.
std::shared_ptr<ConsoleDisplay> make_console_display();


using Size = std::pair<std::uint32_t, std::uint32_t>;

class ConsoleResolution {
public:
  using ClientLog = std::function<void(const std::string&)>;

  inline static constexpr std::uint32_t kMinWidth = 320;
  inline static constexpr std::uint32_t kMinHeight = 240;
  inline static constexpr std::uint32_t kMaxSide = 16384;
  inline static constexpr std::uint32_t kMaxAttempts = 10;

  // `client_log` receives the client-log lines (the session passes
  // lib::append_client_log).
  ConsoleResolution(std::shared_ptr<ConsoleDisplay> display, ClientLog client_log);
  // Restores a mode this session changed, whichever way the session ended
  // (also when its worker was abandoned before the orderly teardown).
  ~ConsoleResolution();
  ConsoleResolution(const ConsoleResolution&) = delete;
  ConsoleResolution& operator=(const ConsoleResolution&) = delete;

  // Called after every captured desktop frame; true when this process runs in
  // a Remote Desktop session (the console mode is then left alone).
  bool note_remote_size(std::uint32_t width, std::uint32_t height);
  // A display size that the Controller reported.
  void note_controller_size(std::uint32_t width, std::uint32_t height);
  // The session was moved to the console: follow the Controller from now on.
  bool enter_console_mode();
  // Tries the pending change; true when the console mode changed now (the
  // capture worker then sends a key frame).
  bool apply_pending();
  // Once, at the end of the session.
  void restore();

  bool armed() const { return armed_; }
  bool changed() const { return changed_; }
  std::optional<Size> pending() const { return pending_; }
  std::uint32_t attempts() const { return attempts_; }
  std::optional<Size> controller_size() const { return controller_size_; }
  std::optional<Size> remote_size() const { return remote_size_; }

private:
  std::shared_ptr<ConsoleDisplay> display_;
  ClientLog client_log_;
  std::optional<Size> controller_size_;
  std::optional<Size> remote_size_;
  std::optional<Size> pending_;
  std::uint32_t attempts_ = 0;
  bool armed_ = false;
  bool changed_ = false;
};

}  // namespace telvo::lib
