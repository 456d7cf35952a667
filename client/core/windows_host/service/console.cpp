#include "windows_host/service/console.h"

#include "windows_host/security/enrollment.h"

namespace telvo::windows_host::console {

PipeResult<ConsoleTransferResult> transfer_to_console(const security::LoginSession& session, bool takeover,
                                                      security::SessionDirectory& sessions) {
  if (auto r = security::require_system_identity(); !r) return std::unexpected(r.error());
  const std::uint8_t state = sessions.lock_state(session);
  const auto console = sessions.console_session();
  if (!console) return ConsoleTransferResult::NoConsoleSession;
  if (console->name == session.name) return ConsoleTransferResult::AlreadyConsole;
  const bool eligible = takeover ? (state >= 1 && state <= 3) : state == 3;
  if (!eligible) return ConsoleTransferResult::NotEligible;
  return std::unexpected(PipeError::message(kConsoleMoveUnavailable));
}

}  // namespace telvo::windows_host::console

namespace telvo::windows_host::security {

bool sas_policy_allows_services() { return false; }

PipeResult<SasRoute> send_secure_attention(const VerifiedClient&) {
  return std::unexpected(PipeError::message("SAS component unavailable"));
}

}  // namespace telvo::windows_host::security
