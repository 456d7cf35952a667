// Login sessions from systemd-logind.
#include "capture/desktop.h"
#include "windows_host/security/client_check.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

namespace telvo::windows_host::security {
namespace {

// logind names sessions by their audit session number ("3") or, without
// audit, by a counter with a letter in front ("c3"): the number is the
// digits.
std::optional<std::uint32_t> session_number(const std::string& name) {
  std::size_t at = 0;
  while (at < name.size() && (name[at] < '0' || name[at] > '9')) ++at;
  if (at == name.size() || name.size() - at > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (; at < name.size(); ++at) {
    if (name[at] < '0' || name[at] > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(name[at] - '0');
  }
  if (v == 0) return std::nullopt;
  return v;
}

class LogindSessions final : public SessionDirectory {
public:
  PipeResult<LoginSession> session_of(pid_t pid) override {
    char* name = nullptr;
    if (sd_pid_get_session(pid, &name) < 0 || name == nullptr) {
      return std::unexpected(PipeError::message("Interactive host required"));
    }
    std::string text = name;
    std::free(name);
    auto number = session_number(text);
    if (!number) return std::unexpected(PipeError::message("Interactive host required"));
    return LoginSession{*number, text};
  }

  PipeResult<uid_t> session_owner(const LoginSession& session) override {
    uid_t uid = 0;
    int rc = sd_session_get_uid(session.name.c_str(), &uid);
    if (rc < 0) return std::unexpected(PipeError::system(-rc));
    return uid;
  }

  std::uint8_t lock_state(const LoginSession& session) override {
    return static_cast<std::uint8_t>(capture::session_lock_state(session.name));
  }

  std::optional<LoginSession> console_session() override {
    char* active = nullptr;
    if (sd_seat_get_active("seat0", &active, nullptr) < 0 || active == nullptr) return std::nullopt;
    std::string text = active;
    std::free(active);
    auto number = session_number(text);
    if (!number) return std::nullopt;
    return LoginSession{*number, text};
  }
};

}  // namespace

std::shared_ptr<SessionDirectory> logind_sessions() { return std::make_shared<LogindSessions>(); }

}  // namespace telvo::windows_host::security
