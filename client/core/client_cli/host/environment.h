// Everything a Host session takes from the machine and from its neighbours,
// gathered as factories: the picture source, input, clipboard, file engine,
// host service, display wake and the desktop queries. `default_host_environment`
// builds the real ones; tests replace single entries with fakes.
#pragma once

#include "client_cli/host/console_resolution.h"
#include "client_cli/host/display_wake.h"
#include "client_cli/host/ports.h"
#include "auxiliary/files/config.h"
#include "capture/screen_capturer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::lib {

// Which status picture the capture worker shows while it cannot capture.
enum class StatusPicture { Disconnected, Minimized, Unavailable };

struct HostEnvironment {
  // Blocking (up to 5 s): the session's host-service client; never contacts
  // the service when `enabled` is false.
  std::function<common::Result<std::shared_ptr<HostServicePort>>(bool enabled)> host_service;
  // Whether the local Ctrl+Alt+Del may be sent; the error says why not.
  std::function<common::Result<void>()> sas_policy;
  std::function<common::Result<void>()> send_local_sas;
  std::function<common::Result<std::optional<DisplayWakeGuard>>(bool skip)> wake_display;
  // Blocking.
  std::function<common::Result<void>()> show_desktop;
  // The synthetic picture of `width` by `height`, or the real display.
  std::function<common::Result<std::unique_ptr<capture::ScreenCapturer>>(
      bool synthetic, std::uint64_t width, std::uint64_t height)>
      picture_source;
  // `recording`: keep the events instead of injecting them (synthetic Host).
  std::function<std::unique_ptr<InputPort>(bool recording, std::uint64_t width,
                                           std::uint64_t height)>
      input;
  std::function<common::Result<std::unique_ptr<ClipboardPort>>(OutgoingSender, bool in_memory)>
      clipboard;
  std::function<common::Result<std::unique_ptr<FilePort>>(files::FileTransferConfig, OutgoingSender)>
      files;
  std::function<std::shared_ptr<ConsoleDisplay>()> console_display;
  // The capture layer's view of this process's desktop.
  std::function<bool()> default_desktop_usable;
  std::function<std::uint8_t()> own_session_lock_state;
  std::function<bool()> is_remote_session;
  // 960x540 status pictures; `desktop_unusable` and `enrolled` pick the lines.
  std::function<capture::CapturedFrame(StatusPicture, bool desktop_unusable, bool enrolled)>
      status_picture;
  std::function<void(std::string_view)> client_log;
  // How long the handshake waits for the Controller's answer.
  std::chrono::milliseconds auth_response_limit{20000};
};

HostEnvironment default_host_environment();

}  // namespace telvo::lib
