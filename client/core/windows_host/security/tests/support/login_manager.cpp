#include "windows_host/security/tests/support/login_manager.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace telvo::windows_host::testing {
namespace {

constexpr const char* kRuntime = "/run/systemd";

bool filesystem_is(const char* path, long magic) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && static_cast<long>(fs.f_type) == magic;
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The hierarchy sd-login takes a process's unit from, chosen as libsystemd
// chooses it, and the prefix of that hierarchy's line in /proc/PID/cgroup.
bool find_hierarchy(std::filesystem::path& mount, bool& unified) {
  if (filesystem_is("/sys/fs/cgroup/", CGROUP2_SUPER_MAGIC)) {
    mount = "/sys/fs/cgroup";
    unified = true;
    return true;
  }
  if (!filesystem_is("/sys/fs/cgroup/", TMPFS_MAGIC)) return false;
  if (filesystem_is("/sys/fs/cgroup/unified/", CGROUP2_SUPER_MAGIC)) {
    mount = "/sys/fs/cgroup/unified";
    unified = true;
    return true;
  }
  mount = "/sys/fs/cgroup/systemd";
  if (filesystem_is("/sys/fs/cgroup/systemd/", CGROUP2_SUPER_MAGIC)) {
    unified = true;
    return true;
  }
  unified = false;
  return filesystem_is("/sys/fs/cgroup/systemd/", CGROUP_SUPER_MAGIC);
}

// This process's cgroup in that hierarchy ("/" or "/a/b").
std::string own_cgroup(bool unified) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (unified ? line.rfind("0::", 0) == 0 : controllers == "name=systemd") return line.substr(second + 1);
  }
  return {};
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

LoginSessionFiles login_session(const std::string& type, uid_t uid, const std::string& user,
                                const std::string& session_class) {
  LoginSessionFiles s;
  s.type = type;
  s.uid = uid;
  s.user = user;
  s.session_class = session_class;
  return s;
}

LoginManagerFiles::LoginManagerFiles() {
  if (::geteuid() != 0) {
    unavailable_ = "the login manager's files and cgroups need root";
    return;
  }
  bool unified = false;
  if (!find_hierarchy(hierarchy_, unified)) {
    unavailable_ = "no cgroup hierarchy that libsystemd reads";
    return;
  }
  const std::string own = own_cgroup(unified);
  if (own.empty() || own.front() != '/') {
    unavailable_ = "this process's cgroup cannot be read";
    return;
  }
  original_ = hierarchy_ / own.substr(1);
  parent_ = original_ / ("telvo-logind-" + std::to_string(::getpid()));
  if (::mkdir(parent_.c_str(), 0755) != 0) {
    unavailable_ = error_text("mkdir " + parent_.string());
    return;
  }
  made_.push_back(parent_);
  original_cwd_ = ::open(".", O_PATH | O_CLOEXEC);
  original_mnt_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  original_cgroup_ns_ = ::open("/proc/thread-self/ns/cgroup", O_RDONLY | O_CLOEXEC);
  if (original_mnt_ < 0 || original_cgroup_ns_ < 0) {
    unavailable_ = error_text("namespaces of this thread");
    return;
  }
  if (!write_text(parent_ / "cgroup.procs", std::to_string(::getpid()))) {
    unavailable_ = "cannot move the test into " + parent_.string();
    return;
  }
  moved_ = true;
  // Threads share their file-system context; this one needs its own to
  // enter a mount namespace of its own.
  if (::unshare(CLONE_FS) != 0 || ::unshare(CLONE_NEWNS | CLONE_NEWCGROUP) != 0) {
    unavailable_ = error_text("unshare");
    return;
  }
  // Nothing mounted here reaches the system's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    unavailable_ = error_text("mount --make-rprivate /");
    return;
  }
  // A machine without a login manager may lack the folder (an empty one is
  // left behind: another run may use it as its mount point).
  if (::mkdir(kRuntime, 0755) != 0 && errno != EEXIST) {
    unavailable_ = error_text("mkdir /run/systemd");
    return;
  }
  if (::mount("telvo-logind", kRuntime, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
    unavailable_ = error_text("mount tmpfs on /run/systemd");
    return;
  }
  mounted_ = true;
  for (const char* folder : {"sessions", "seats", "users"}) {
    ::mkdir((std::string(kRuntime) + "/" + folder).c_str(), 0755);
  }
}

LoginManagerFiles::~LoginManagerFiles() {
  if (mounted_) ::umount2(kRuntime, MNT_DETACH);
  if (original_mnt_ >= 0) {
    (void)::setns(original_mnt_, CLONE_NEWNS);
    ::close(original_mnt_);
  }
  if (original_cgroup_ns_ >= 0) {
    (void)::setns(original_cgroup_ns_, CLONE_NEWCGROUP);
    ::close(original_cgroup_ns_);
  }
  // Entering a mount namespace moves to its root folder.
  if (original_cwd_ >= 0) {
    (void)::fchdir(original_cwd_);
    ::close(original_cwd_);
  }
  if (moved_) (void)write_text(original_ / "cgroup.procs", std::to_string(::getpid()));
  // Whatever a test left in a scope goes back where the test came from, so
  // that every cgroup made here can go.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::ifstream procs(*it / "cgroup.procs");
    std::string pid;
    while (procs >> pid) (void)write_text(original_ / "cgroup.procs", pid);
    ::rmdir(it->c_str());
  }
}

std::filesystem::path LoginManagerFiles::scope_of(const std::string& session) const {
  const auto& s = sessions_.at(session);
  return parent_ / "user.slice" / ("user-" + std::to_string(s.uid) + ".slice") / ("session-" + session + ".scope");
}

std::string LoginManagerFiles::add_session(const LoginSessionFiles& session) {
  const std::string name = std::to_string(static_cast<unsigned long>(::getpid()) * 100 + ++next_);
  sessions_[name] = session;
  std::filesystem::path at = parent_;
  for (const auto& part : {std::string("user.slice"), "user-" + std::to_string(session.uid) + ".slice",
                           "session-" + name + ".scope"}) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) == 0) made_.push_back(at);
  }
  std::ostringstream file;
  file << "# This is private data. Do not parse.\n"
       << "UID=" << session.uid << "\nUSER=" << session.user << "\nACTIVE=" << (session.active ? 1 : 0)
       << "\nIS_DISPLAY=" << (session.user_display ? 1 : 0) << "\nSTATE=" << (session.active ? "active" : "online")
       << "\nREMOTE=0\nTYPE=" << session.type << "\nCLASS=" << session.session_class << "\nSCOPE=session-" << name
       << ".scope\n";
  if (!session.seat.empty()) file << "SEAT=" << session.seat << "\n";
  if (!session.display.empty()) file << "DISPLAY=" << session.display << "\n";
  write_text(std::string(kRuntime) + "/sessions/" + name, file.str());
  write_user(session.uid);
  return name;
}

void LoginManagerFiles::write_user(uid_t uid) {
  std::string sessions, display;
  for (const auto& [name, s] : sessions_) {
    if (s.uid != uid) continue;
    sessions += (sessions.empty() ? "" : " ") + name;
    if (display.empty() && s.user_display) display = name;
  }
  std::ostringstream file;
  file << "# This is private data. Do not parse.\nSTATE=active\nSLICE=user-" << uid << ".slice\n";
  if (!display.empty()) file << "DISPLAY=" << display << "\n";
  file << "SESSIONS=" << sessions << "\nACTIVE_SESSIONS=" << sessions << "\nONLINE_SESSIONS=" << sessions << "\n";
  write_text(std::string(kRuntime) + "/users/" + std::to_string(uid), file.str());
}

void LoginManagerFiles::set_seat_active(const std::string& session) {
  std::string sessions;
  for (const auto& [name, s] : sessions_) {
    if (s.seat == "seat0") sessions += (sessions.empty() ? "" : " ") + name;
  }
  std::ostringstream file;
  file << "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n";
  if (!session.empty()) file << "ACTIVE=" << session << "\nACTIVE_UID=" << sessions_.at(session).uid << "\n";
  file << "SESSIONS=" << sessions << "\n";
  write_text(std::string(kRuntime) + "/seats/seat0", file.str());
}

void LoginManagerFiles::clear() {
  for (const char* folder : {"sessions", "seats", "users"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(kRuntime) + "/" + folder, ec)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
  sessions_.clear();
}

std::filesystem::path LoginManagerFiles::session_procs(const std::string& session) const {
  return scope_of(session) / "cgroup.procs";
}

std::vector<std::string> LoginManagerFiles::run_in_session(const std::string& session,
                                                           const std::vector<std::string>& argv) const {
  std::vector<std::string> out = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", session_procs(session).string()};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace telvo::windows_host::testing
