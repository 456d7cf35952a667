// The check of every client of the service pipe: the peer of the socket runs
// as the enrolled owner, in a login session of that owner, from the installed
// telvo_cli whose SHA-256 is the enrolled one; and, before each request, the
// same process still runs and its session still belongs to that owner.
//
// The client process is held through a pidfd taken from the socket itself
// (SO_PEERPIDFD: the process that connected, even when its number has been
// given to another process since; on kernels without it, a pidfd opened
// right after the peer's credentials were read), so a process id reused by
// another process can never pass for it: whatever is read under /proc/PID is
// trusted only when the pidfd shows the process still alive afterwards.
//
// The program's digest is remembered by file (security/digest_cache.h): a
// client of the same installed program costs no second reading.
#pragma once

#include "windows_host/pipe/protocol.h"
#include "windows_host/security/digest_cache.h"
#include "windows_host/security/enrollment.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace telvo::windows_host::security {

// A login session: its number (written into log lines) and the name the
// session manager knows it by.
struct LoginSession {
  std::uint32_t id = 0;
  std::string name;
  friend bool operator==(const LoginSession&, const LoginSession&) = default;
};

// Where sessions come from: systemd-logind on a real system
// (logind_sessions()); tests give their own.
class SessionDirectory {
public:
  virtual ~SessionDirectory() = default;
  // The login session of process `pid` of user `uid` (its own, else its
  // user's active graphical one: security/login_session.h); "Interactive
  // host required" when there is none.
  virtual PipeResult<LoginSession> session_of(pid_t pid, uid_t uid) = 0;
  // The user the session belongs to now.
  virtual PipeResult<uid_t> session_owner(const LoginSession& session) = 0;
  // The session's lock state byte (0 unknown .. 4 other).
  virtual std::uint8_t lock_state(const LoginSession& session) = 0;
  // The session in the foreground of the physical seat, if any.
  virtual std::optional<LoginSession> console_session() = 0;
};

class LogindQueries;
// Sessions from systemd-logind (or from `logind` when given: tests).
std::shared_ptr<SessionDirectory> logind_sessions(std::shared_ptr<LogindQueries> logind = nullptr);

// An owned pidfd.
class ProcessHandle {
public:
  ProcessHandle() = default;
  explicit ProcessHandle(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ProcessHandle(ProcessHandle&& o) noexcept : fd_(o.fd_), pid_(o.pid_) { o.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&& o) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  static PipeResult<ProcessHandle> open(pid_t pid);
  // The process at the other end of a connected socket, `pid` its number
  // as SO_PEERCRED gave it.
  static PipeResult<ProcessHandle> of_peer(int socket, pid_t pid);
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  // True while the process has not ended.
  bool alive() const;

private:
  int fd_ = -1;
  pid_t pid_ = 0;
};

struct VerifiedClient {
  ProcessHandle process;
  uid_t uid = 0;
  LoginSession session;
};

// What the service expects of its clients.
struct ClientPolicy {
  Enrollment enrollment;
  std::filesystem::path host_program;  // the installed telvo_cli
  std::shared_ptr<SessionDirectory> sessions;
  std::shared_ptr<DigestCache> digests = std::make_shared<DigestCache>();
};

// The connect-time check (nothing has been read from the client yet).
PipeResult<VerifiedClient> verify_client(const PipeStream& stream, const ClientPolicy& policy);

// The per-request check: "Host process ended" once the client has ended,
// "Windows session owner changed" when its session now belongs to someone
// else.
PipeResult<void> recheck_client(const VerifiedClient& client, SessionDirectory& sessions);

}  // namespace telvo::windows_host::security
