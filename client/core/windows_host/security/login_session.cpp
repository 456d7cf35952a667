#include "windows_host/security/login_session.h"

#include "windows_host/security/client_check.h"

namespace telvo::windows_host::security {
namespace {

PipeError not_interactive() { return PipeError::message("Interactive host required"); }

PipeResult<LoginSession> named(const std::string& name) {
  auto number = session_number(name);
  if (!number) return std::unexpected(not_interactive());
  return LoginSession{*number, name};
}

}  // namespace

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

PipeResult<LoginSession> find_login_session(LogindQueries& logind, pid_t pid, uid_t uid) {
  if (auto own = logind.session_of_pid(pid)) return named(*own);
  auto usable = [&](const std::string& session) {
    return logind.session_user(session) == uid && logind.active(session) && logind.graphical(session);
  };
  if (auto seat = logind.active_on_seat("seat0"); seat && seat->second == uid && usable(seat->first)) {
    return named(seat->first);
  }
  if (auto display = logind.display_session(uid); display && usable(*display)) return named(*display);
  return std::unexpected(not_interactive());
}

}  // namespace telvo::windows_host::security
