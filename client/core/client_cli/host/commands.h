// The command task of a Host session: the only reader of the connection
// once the Controller was accepted. Applies control commands, input,
// clipboard and file messages under the granted permissions and answers the
// sign-in, console and Ctrl+Alt+Del requests with status replies.
#pragma once

#include "client_cli/host/session.h"

#include <boost/asio/awaitable.hpp>

namespace telvo::lib {

struct CommandTaskInputs {
  std::unique_ptr<FilePort> files;
  std::shared_ptr<HostServicePort> service;
  std::unique_ptr<ClipboardPort> clipboard;
  std::unique_ptr<InputPort> input;
  std::shared_ptr<SessionShared> shared;
  HostStream* stream = nullptr;  // read side; owned by the session
  OutgoingSender sender;
  SessionPermissions granted;
  bool synthetic = false;
  std::shared_ptr<const HostEnvironment> environment;
};

// Ends when the Controller leaves, asks to disconnect, a status reply cannot
// be queued, or `running` goes false; then clears `running` and lets go of
// everything it holds (releasing every held key and button).
boost::asio::awaitable<void> handle_controller_messages(CommandTaskInputs inputs);

// Texts of the status replies.
namespace host_text {
inline constexpr const char* kSigninNeedsControl =
    "Windows sign-in requires keyboard and mouse control permission.";
inline constexpr const char* kSigninNotEnrolled =
    "Windows sign-in helper is not enabled for this authenticated encrypted session. "
    "Install/enroll the helper on the host.";
inline constexpr const char* kSigninIncomplete =
    "The Windows sign-in request could not complete. Check the host service and retry.";
inline constexpr const char* kConsoleNeedsControl =
    "Moving the session to the console requires keyboard and mouse control permission.";
inline constexpr const char* kConsoleNotEnrolled =
    "The OVRA Telvo Host Service is not enabled for this Windows account on the host.";
inline constexpr const char* kConsoleIncomplete = "The console request could not complete.";
inline constexpr const char* kSasNeedsKeyboard =
    "Host Ctrl+Alt+Del requires keyboard-control permission on a real host.";
inline constexpr const char* kSasWorkerUnavailable = "Windows sign-in worker unavailable";
inline constexpr const char* kSasSubmitted =
    "Ctrl+Alt+Del request submitted to Windows. Windows does not report whether the security "
    "screen opened.";
inline constexpr const char* kNoUiAccess =
    "Ctrl+Alt+Del requires a trusted signed UIAccess host installed in a protected location. "
    "The unsigned portable host cannot send it.";
}  // namespace host_text

// Whether this Host may send the secure attention sequence itself. This
// platform has no trusted UIAccess path for it, so the answer is always the
// refusal for an unsigned host (kNoUiAccess); it is never faked.
common::Result<void> sas_policy();
// sas_policy first; there is nothing further to send on this platform.
common::Result<void> send_local_sas();

// The state names of the sign-in replies, by session lock state.
std::string session_state_name(std::uint8_t state);

// Blocking steps of the three service requests.
struct SigninOutcome {
  common::Result<void> result;
  std::uint8_t state = 0;
};
SigninOutcome start_windows_signin(HostServicePort& service);
common::Result<void> send_service_sas(HostServicePort& service, bool default_desktop_usable);
struct ConsoleMoveOutcome {
  std::string text;
  bool succeeded = false;
};
ConsoleMoveOutcome move_session_to_console(HostServicePort& service, SessionShared& shared,
                                           const HostEnvironment& environment);

}  // namespace telvo::lib
