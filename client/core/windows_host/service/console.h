// Moving a session to the physical console, and Ctrl+Alt+Del.
//
// Linux has neither a move of a remote session to the physical seat nor a
// secure attention sequence that a service may send. Every check before the
// move runs as usual (a session already at the console, no console session,
// a session not eligible); the move itself, and Ctrl+Alt+Del, answer with
// their unavailable outcome and never claim to have done anything.
#pragma once

#include "windows_host/pipe/protocol.h"
#include "windows_host/security/client_check.h"

#include <cstdint>

namespace telvo::windows_host::console {

enum class ConsoleTransferResult : std::uint8_t {
  Moved = 1,
  AlreadyConsole = 2,
  NotEligible = 3,
  NoConsoleSession = 4,
};

inline constexpr const char* kConsoleMoveUnavailable = "tscon.exe is not available on this Windows edition";

PipeResult<ConsoleTransferResult> transfer_to_console(const security::LoginSession& session, bool takeover,
                                                      security::SessionDirectory& sessions);

}  // namespace telvo::windows_host::console

namespace telvo::windows_host::security {

enum class SasRoute { Service, Session };

// Whether services may send Ctrl+Alt+Del: never on Linux.
bool sas_policy_allows_services();

// "SAS component unavailable": there is no such component on Linux.
PipeResult<SasRoute> send_secure_attention(const VerifiedClient& client);

}  // namespace telvo::windows_host::security
