// Which login session a client process works in. A process of its own
// session (a login shell, a process the session started) is in that one.
// Processes that a desktop starts through the user's service manager
// (terminal windows, applications of the shell) have no session of their
// own: they belong to their user's graphical session, the one active on
// seat0 or else the user's display session while it is active. A process
// whose user has no active graphical session is not an interactive host.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace telvo::windows_host::security {

struct LoginSession;

// What the lookup asks of systemd-logind; tests give their own.
class LogindQueries {
public:
  virtual ~LogindQueries() = default;
  virtual std::optional<std::string> session_of_pid(pid_t pid) = 0;
  // The session in the foreground of `seat` and its user.
  virtual std::optional<std::pair<std::string, uid_t>> active_on_seat(const std::string& seat) = 0;
  // The user's display session (logind's choice of its graphical session).
  virtual std::optional<std::string> display_session(uid_t uid) = 0;
  virtual std::optional<uid_t> session_user(const std::string& session) = 0;
  virtual bool active(const std::string& session) = 0;
  // An X11, Wayland or Mir session.
  virtual bool graphical(const std::string& session) = 0;
};

// The session of process `pid` of user `uid` by the rule above;
// "Interactive host required" when there is none.
PipeResult<LoginSession> find_login_session(LogindQueries& logind, pid_t pid, uid_t uid);

// logind's name of a session ("3", or "c3" without audit) to its number.
std::optional<std::uint32_t> session_number(const std::string& name);

}  // namespace telvo::windows_host::security
