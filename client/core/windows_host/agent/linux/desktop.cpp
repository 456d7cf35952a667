#include "windows_host/agent/desktop.h"

#include "capture/linux/x11_display.h"
#include "windows_host/agent/launch.h"
#include "capture/desktop.h"
#include "windows_host/security/client_check.h"
#include "windows_host/security/linux/sd_text.h"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <systemd/sd-login.h>

#include <cstdlib>

namespace telvo::windows_host::agent {
namespace {

PipeError report(StartupStage stage) {
  StartupReport r;
  r.stage = stage;
  return PipeError::report(r);
}

PipeError report(StartupStage stage, const PipeError& e) { return PipeError::report(report_of_error(e, stage)); }

std::string_view without_screen_zero(std::string_view d) {
  if (d.ends_with(".0")) d.remove_suffix(2);
  return d;
}

class LogindDisplayOwners final : public DisplayOwners {
public:
  DesktopKind kind_of(const std::string& display, const ServerCredentials& server) override {
    const auto owner = owning_session(display, server);
    if (!owner) return DesktopKind::Other;  // the server is gone
    if (owner->empty()) return DesktopKind::Winlogon;
    const auto cls = class_of(*owner);
    if (cls == "greeter") return DesktopKind::Winlogon;
    if (cls == "user") return DesktopKind::Default;
    return DesktopKind::Other;
  }
  bool session_locked(const std::string& display, const ServerCredentials& server) override {
    const auto owner = owning_session(display, server);
    return owner && !owner->empty() &&
           capture::session_lock_state(*owner) == capture::SessionLockState::Locked;
  }
  bool server_trusted(const ServerCredentials& server) override {
    if (server.uid == 0) return true;
    if (const auto own = session_of_server(server); own && !own->empty() && class_of(*own) == "greeter") return true;
    // The display manager's user: the user of a greeter session.
    char** sessions = nullptr;
    const int n = sd_get_sessions(&sessions);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      uid_t uid = 0;
      if (!found && class_of(sessions[i]) == "greeter" && sd_session_get_uid(sessions[i], &uid) >= 0 &&
          uid == server.uid) {
        found = true;
      }
      std::free(sessions[i]);
    }
    std::free(sessions);
    return found;
  }

private:
  static std::string class_of(const std::string& session) {
    return security::sd_text([&](char** out) { return sd_session_get_class(session.c_str(), out); }).value_or("");
  }
  // The login session the server's process runs in: empty for none,
  // nullopt when the process has ended (what its number names now is some
  // other process's).
  static std::optional<std::string> session_of_server(const ServerCredentials& server) {
    if (server.pid <= 0 || !server.process) return std::nullopt;
    auto session = security::sd_text([&](char** out) { return sd_pid_get_session(server.pid, out); });
    if (!server.process->alive()) return std::nullopt;
    return session.value_or("");
  }
  // The session whose display this is: the server's own, else the one that
  // names the display; empty for none, nullopt when the server has ended.
  static std::optional<std::string> owning_session(const std::string& display, const ServerCredentials& server) {
    auto own = session_of_server(server);
    if (!own || !own->empty()) return own;
    return session_naming(display).value_or("");
  }
  static std::optional<std::string> session_naming(const std::string& display) {
    char** sessions = nullptr;
    const int n = sd_get_sessions(&sessions);
    std::optional<std::string> found;
    for (int i = 0; i < n; ++i) {
      if (!found) {
        auto shown = security::sd_text([&](char** out) { return sd_session_get_display(sessions[i], out); });
        if (shown && same_display(*shown, display)) found = sessions[i];
      }
      std::free(sessions[i]);
    }
    std::free(sessions);
    return found;
  }
};

// The connection Xlib opened ends at the listener that was checked.
bool same_server(Display* display, const ServerCredentials& server) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == server.uid &&
         peer.pid == server.pid;
}

bool takes_input(Display* display) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
}

}  // namespace

struct SignInDesktopGuard::Connection {
  capture::x11::DisplayPtr display;
};

std::shared_ptr<DisplayOwners> logind_display_owners() { return std::make_shared<LogindDisplayOwners>(); }

bool same_display(std::string_view a, std::string_view b) { return without_screen_zero(a) == without_screen_zero(b); }

std::uint32_t own_session() {
  const char* text = std::getenv(kSessionVariable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return 0;
  return static_cast<std::uint32_t>(v);
}

SignInDesktopGuard::SignInDesktopGuard() = default;
SignInDesktopGuard::SignInDesktopGuard(SignInDesktopGuard&&) noexcept = default;
SignInDesktopGuard& SignInDesktopGuard::operator=(SignInDesktopGuard&&) noexcept = default;
SignInDesktopGuard::~SignInDesktopGuard() { release(); }

void SignInDesktopGuard::release() { connection_.reset(); }

bool SignInDesktopGuard::server_alive() const {
  if (!connection_) return false;
  Display* d = connection_->display.get();
  if (capture::x11::connection_lost(d)) return false;
  XNoOp(d);
  XSync(d, False);
  return !capture::x11::connection_lost(d);
}

bool SignInDesktopGuard::current() const {
  if (!server_alive()) return false;
  const DesktopKind now = owners_->kind_of(enrollment_.sign_in_display, server_);
  if (now != kind_) return false;
  return kind_ != DesktopKind::Default || owners_->session_locked(enrollment_.sign_in_display, server_);
}

PipeResult<void> SignInDesktopGuard::reattach() {
  release();
  auto fresh = attach_sign_in_desktop(enrollment_, owners_);
  if (!fresh) return std::unexpected(fresh.error());
  *this = std::move(*fresh);
  return {};
}

PipeResult<SignInDesktopGuard> attach_sign_in_desktop(const security::Enrollment& enrollment,
                                                      std::shared_ptr<DisplayOwners> owners) {
  // Steps 1 and 2: identity and session.
  if (auto r = security::require_system_identity(); !r) return std::unexpected(report(StartupStage::AgentIdentity, r.error()));
  if (own_session() == 0) {
    return std::unexpected(
        report(StartupStage::AgentIdentity, PipeError::message("Interactive agent session required")));
  }
  // Step 3: the authority of the sign-in display, for every connection of
  // this process.
  ::setenv("XAUTHORITY", enrollment.sign_in_xauthority.c_str(), 1);
  // Step 4: open it, once its server is known to be the sign-in screen's.
  const auto number = display_number(enrollment.sign_in_display);
  if (!number) return std::unexpected(report(StartupStage::OpenInputDesktop, PipeError::message("Invalid sign-in display")));
  auto server = pin_display_server(*number, [&owners](const ServerCredentials& s) { return owners->server_trusted(s); });
  if (!server) return std::unexpected(report(StartupStage::OpenInputDesktop, server.error()));
  auto display = capture::x11::open_display(enrollment.sign_in_display);
  if (!display) return std::unexpected(report(StartupStage::OpenInputDesktop));
  if (!same_server(display->get(), *server)) return std::unexpected(report(StartupStage::OpenInputDesktop));
  // Step 5: what the display is.
  const DesktopKind kind = owners->kind_of(enrollment.sign_in_display, *server);
  if (kind == DesktopKind::Other) return std::unexpected(report(StartupStage::InputDesktopOther));
  if (kind == DesktopKind::Default && !owners->session_locked(enrollment.sign_in_display, *server)) {
    return std::unexpected(report(StartupStage::InputDesktopDefault));
  }
  // Step 6: it takes input.
  if (!takes_input(display->get())) return std::unexpected(report(StartupStage::InputDesktopInactive));
  // Step 9: still the same after the attachment.
  XSync(display->get(), False);
  if (capture::x11::connection_lost(display->get())) return std::unexpected(report(StartupStage::VerifyThreadDesktop));
  if (owners->kind_of(enrollment.sign_in_display, *server) != kind) {
    return std::unexpected(report(StartupStage::VerifyThreadDesktop));
  }
  if (kind == DesktopKind::Default && !owners->session_locked(enrollment.sign_in_display, *server)) {
    return std::unexpected(report(StartupStage::LockedDefaultState));
  }
  SignInDesktopGuard guard;
  guard.connection_ = std::make_unique<SignInDesktopGuard::Connection>();
  guard.connection_->display = std::move(*display);
  guard.enrollment_ = enrollment;
  guard.owners_ = std::move(owners);
  guard.server_ = std::move(*server);
  guard.kind_ = kind;
  return guard;
}

}  // namespace telvo::windows_host::agent
