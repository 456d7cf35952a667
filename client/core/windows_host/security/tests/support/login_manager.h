// The files a login manager keeps for libsystemd's sd-login, written by the
// test, so that the real library (not a stand-in) answers the service's and
// the agent's questions on a machine that runs no login manager.
//
// Set up on the calling thread, and inherited by every thread and process it
// starts afterwards: a private mount namespace with a tmpfs on /run/systemd
// (sessions/N, seats/seat0, users/U), and a cgroup private to the run in the
// hierarchy libsystemd reads (cgroup v2 at /sys/fs/cgroup, the unified one
// of a hybrid layout, else the "name=systemd" one). The process moves into
// that cgroup and the thread gets a cgroup namespace rooted there, so that
// /proc/PID/cgroup reads "/user.slice/user-U.slice/session-N.scope" for a
// process in session N, as under a real login manager. Session numbers are
// unique to the run; the destructor moves the process back, returns to the
// first namespaces and removes every cgroup it made.
//
//   LoginManagerFiles logind;
//   if (!logind.unavailable().empty()) TELVO_SKIP_OR_FAIL(logind.unavailable());
//   const auto n = logind.add_session(login_session("x11"));
//   logind.set_seat_active(n);
//   ChildProcess in_session(logind.run_in_session(n, {program, args...}));
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace telvo::windows_host::testing {

struct LoginSessionFiles {
  uid_t uid = 0;
  std::string user = "root";
  std::string type = "x11";             // TYPE: x11, wayland, tty…
  std::string session_class = "user";   // CLASS: user, greeter…
  bool active = true;
  std::string seat = "seat0";           // empty: no seat
  std::string display;                  // DISPLAY, empty: none
  // Whether the user's file names this session as its display session.
  bool user_display = true;
};

// A session of `user` (uid `uid`) of `type` and `session_class` on seat0.
LoginSessionFiles login_session(const std::string& type, uid_t uid = 0, const std::string& user = "root",
                                const std::string& session_class = "user");

class LoginManagerFiles {
public:
  LoginManagerFiles();
  ~LoginManagerFiles();
  LoginManagerFiles(const LoginManagerFiles&) = delete;
  LoginManagerFiles& operator=(const LoginManagerFiles&) = delete;

  // Empty when everything is in place; else why this machine cannot do it.
  const std::string& unavailable() const { return unavailable_; }

  // Writes sessions/N (and the user's file) and makes its scope's cgroup;
  // returns N.
  std::string add_session(const LoginSessionFiles& session);
  // seats/seat0 with `session` in its foreground (empty: none).
  void set_seat_active(const std::string& session);
  // Removes every session, seat and user file (the cgroups stay until the
  // end).
  void clear();

  // The cgroup.procs file of session N's scope.
  std::filesystem::path session_procs(const std::string& session) const;
  // An argument vector that runs `argv` inside session N: a shell moves
  // itself into the scope and executes the program in its place.
  std::vector<std::string> run_in_session(const std::string& session, const std::vector<std::string>& argv) const;

private:
  void write_user(uid_t uid);
  std::filesystem::path scope_of(const std::string& session) const;

  std::string unavailable_;
  std::filesystem::path hierarchy_;      // where the cgroup file system is mounted
  std::filesystem::path original_;       // the process's cgroup before
  std::filesystem::path parent_;         // the run's private cgroup
  std::vector<std::filesystem::path> made_;  // cgroups made, in order
  int original_cwd_ = -1;
  int original_mnt_ = -1;
  int original_cgroup_ns_ = -1;
  bool moved_ = false;
  bool mounted_ = false;
  unsigned next_ = 0;
  std::map<std::string, LoginSessionFiles> sessions_;
};

}  // namespace telvo::windows_host::testing
