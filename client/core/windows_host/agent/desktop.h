// The sign-in display and the agent's attachment to it.
//
// The sign-in screen is an X display of its own: the display manager's
// greeter, or the lock screen of a locked session. The enrollment names it
// and its authority file. Attaching opens a connection to it with that
// authority; the attachment holds while that connection lives, the display
// takes input (XTEST). A display that belongs to a user's login session
// counts as the sign-in screen only while that session is locked.
//
// Nothing is sent to the display's X server before it is known who runs it:
// the attachment pins the server listening on the display's socket file and
// checks its credentials first (windows_host/agent/x_server.h), so the
// calling thread gets mount and network namespaces of its own. Attach on
// the thread that captures and injects, and on no thread that needs the
// system's network or X sockets otherwise.
#pragma once

#include "windows_host/agent/x_server.h"
#include "windows_host/pipe/protocol.h"
#include "windows_host/security/enrollment.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct _XDisplay;

namespace telvo::windows_host::agent {

// What the sign-in display is by its owner: the greeter's (no login
// session, or one of the greeter class), a user session's desktop, shown
// only as that session's lock screen ("default", the session must be
// locked), or something else.
enum class DesktopKind : std::uint8_t { Default, Winlogon, Other };

// Who owns a display; logind on a real system, tests give their own.
//
// The login session of the display's server process decides: a server
// running in a user's session is that session's desktop whoever runs it (a
// console user's X server started through a setuid wrapper runs as root),
// one in a greeter session is the greeter's. A server in no session (the
// display manager's) is judged by the session that names the display, and
// the greeter's when none does.
class DisplayOwners {
public:
  virtual ~DisplayOwners() = default;
  virtual DesktopKind kind_of(const std::string& display, const ServerCredentials& server) = 0;
  // Whether the user session whose desktop `display` is, is locked.
  virtual bool session_locked(const std::string& display, const ServerCredentials& server) = 0;
  // Whether the process listening as the display's X server may be the
  // sign-in screen's: root, the display manager's user, or a process of a
  // greeter session.
  virtual bool server_trusted(const ServerCredentials& server) = 0;
};
std::shared_ptr<DisplayOwners> logind_display_owners();

// ":N" and ":N.0" name the same screen.
bool same_display(std::string_view a, std::string_view b);

class SignInDesktopGuard {
public:
  SignInDesktopGuard();
  SignInDesktopGuard(SignInDesktopGuard&&) noexcept;
  SignInDesktopGuard& operator=(SignInDesktopGuard&&) noexcept;
  ~SignInDesktopGuard();

  // Releases the attachment, then attaches again; empty on failure.
  PipeResult<void> reattach();
  void release();
  bool attached() const { return connection_ != nullptr; }
  // The display's server is still the one attached to (it has not gone
  // away), whatever it shows now.
  bool server_alive() const;
  // Still the same, live sign-in display of the same kind (and, for a lock
  // screen, still locked).
  bool current() const;
  DesktopKind kind() const { return kind_; }
  const std::string& display() const { return enrollment_.sign_in_display; }

private:
  friend PipeResult<SignInDesktopGuard> attach_sign_in_desktop(const security::Enrollment&,
                                                               std::shared_ptr<DisplayOwners>);
  struct Connection;
  std::unique_ptr<Connection> connection_;
  security::Enrollment enrollment_;
  std::shared_ptr<DisplayOwners> owners_;
  ServerCredentials server_;
  DesktopKind kind_ = DesktopKind::Other;
};

// Points Xlib at the enrollment's authority file, opens the sign-in display
// and checks it. Failures carry the failing step's report.
PipeResult<SignInDesktopGuard> attach_sign_in_desktop(const security::Enrollment& enrollment,
                                                      std::shared_ptr<DisplayOwners> owners);

// The login session the agent works for (from the service); 0 when unknown.
std::uint32_t own_session();

}  // namespace telvo::windows_host::agent
