// Login sessions from systemd-logind.
#include "capture/desktop.h"
#include "windows_host/security/client_check.h"
#include "windows_host/security/login_session.h"
#include "windows_host/security/linux/sd_text.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <memory>

namespace telvo::windows_host::security {
namespace {

class SdLogin final : public LogindQueries {
public:
  std::optional<std::string> session_of_pid(pid_t pid) override {
    return sd_text([&](char** out) { return sd_pid_get_session(pid, out); });
  }
  std::optional<std::pair<std::string, uid_t>> active_on_seat(const std::string& seat) override {
    uid_t uid = 0;
    auto session = sd_text([&](char** out) { return sd_seat_get_active(seat.c_str(), out, &uid); });
    if (!session) return std::nullopt;
    return std::pair{*session, uid};
  }
  std::optional<std::string> display_session(uid_t uid) override {
    return sd_text([&](char** out) { return sd_uid_get_display(uid, out); });
  }
  std::optional<uid_t> session_user(const std::string& session) override {
    uid_t uid = 0;
    if (sd_session_get_uid(session.c_str(), &uid) < 0) return std::nullopt;
    return uid;
  }
  bool active(const std::string& session) override { return sd_session_is_active(session.c_str()) > 0; }
  bool graphical(const std::string& session) override {
    auto t = sd_text([&](char** out) { return sd_session_get_type(session.c_str(), out); });
    return t && (*t == "x11" || *t == "wayland" || *t == "mir");
  }
};

class LogindSessions final : public SessionDirectory {
public:
  explicit LogindSessions(std::shared_ptr<LogindQueries> logind) : logind_(std::move(logind)) {}

  PipeResult<LoginSession> session_of(pid_t pid, uid_t uid) override { return find_login_session(*logind_, pid, uid); }

  PipeResult<uid_t> session_owner(const LoginSession& session) override {
    auto uid = logind_->session_user(session.name);
    if (!uid) return std::unexpected(PipeError::system(ENXIO));  // what sd-login says of a session gone
    return *uid;
  }

  std::uint8_t lock_state(const LoginSession& session) override {
    return static_cast<std::uint8_t>(capture::session_lock_state(session.name));
  }

  std::optional<LoginSession> console_session() override {
    auto active = logind_->active_on_seat("seat0");
    if (!active) return std::nullopt;
    auto number = session_number(active->first);
    if (!number) return std::nullopt;
    return LoginSession{*number, active->first};
  }

private:
  std::shared_ptr<LogindQueries> logind_;
};

}  // namespace

std::shared_ptr<SessionDirectory> logind_sessions(std::shared_ptr<LogindQueries> logind) {
  return std::make_shared<LogindSessions>(logind ? std::move(logind) : std::make_shared<SdLogin>());
}

}  // namespace telvo::windows_host::security
