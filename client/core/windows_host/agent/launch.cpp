#include "windows_host/agent/launch.h"

#include "windows_host/pipe/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

extern char** environ;

namespace telvo::windows_host::agent {
namespace {

using Clock = std::chrono::steady_clock;
using service::SignInLease;

std::expected<std::unique_ptr<service::AgentLink>, StartupReport> failed(StartupStage stage, const PipeError& e) {
  return std::unexpected(report_of_error(e, stage));
}

int pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

bool write_text(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The cgroup under which agents get cgroups of their own: the service's own
// cgroup, when it is on a cgroup v2 hierarchy and delegated to the service
// (the service moves itself into a leaf "service" and enables the memory and
// pids controllers for the children). Empty when the system does not allow
// it.
std::optional<std::filesystem::path> agent_cgroup_parent() {
  static std::once_flag once;
  static std::optional<std::filesystem::path> parent;
  std::call_once(once, [] {
    struct statfs fs {};
    if (::statfs("/sys/fs/cgroup", &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) return;
    std::ifstream in("/proc/self/cgroup");
    std::string line, own;
    while (std::getline(in, line)) {
      if (line.rfind("0::", 0) == 0) own = line.substr(3);
    }
    if (own.empty() || own == "/") return;
    std::filesystem::path base = std::filesystem::path("/sys/fs/cgroup") / own.substr(1);
    if (base.filename() == "service") base = base.parent_path();
    const auto leaf = base / "service";
    if (::mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST) return;
    if (!write_text(leaf / "cgroup.procs", "0")) return;
    if (!write_text(base / "cgroup.subtree_control", "+memory +pids")) return;
    parent = base;
  });
  return parent;
}

struct Child {
  int pidfd = -1;
  pid_t pid = 0;
  bool reaped = false;
  std::optional<std::uint32_t> exit_code;

  ~Child() {
    end();
    if (pidfd >= 0) ::close(pidfd);
  }
  bool exited_within(std::chrono::milliseconds limit) {
    if (reaped) return true;
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    reap();
    return true;
  }
  void reap() {
    if (reaped || pidfd < 0) return;
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) return;
    reaped = true;
    exit_code = info.si_code == CLD_EXITED ? static_cast<std::uint32_t>(info.si_status)
                                           : 128u + static_cast<std::uint32_t>(info.si_status);
  }
  // Ends the agent (the job closing) and collects it.
  void end() {
    if (pidfd < 0 || reaped) return;
    pidfd_signal(pidfd, SIGKILL);
    reap();
  }
};

class ProcessAgentLink final : public service::AgentLink {
public:
  ProcessAgentLink(PipeStream pipe, SignInLease lease, Clock::time_point verified_at, std::unique_ptr<Child> child,
                   std::optional<std::filesystem::path> cgroup)
      : AgentLink(std::move(pipe), std::move(lease), verified_at), child_(std::move(child)),
        cgroup_(std::move(cgroup)) {}

  ~ProcessAgentLink() override {
    if (pipe_.is_open()) ::shutdown(pipe_.fd(), SHUT_RDWR);
    child_->exited_within(std::chrono::milliseconds(300));
    pipe_.close();
    child_->end();
    if (cgroup_) ::rmdir(cgroup_->c_str());
  }

private:
  std::unique_ptr<Child> child_;
  std::optional<std::filesystem::path> cgroup_;
};

class ProcessLauncher final : public service::AgentLauncher {
public:
  explicit ProcessLauncher(LaunchOptions options) : options_(std::move(options)) {}

  std::expected<std::unique_ptr<service::AgentLink>, StartupReport> launch_agent(const security::LoginSession& session,
                                                                           SignInLease lease) override {
    // Stage 1: the service's own identity.
    if (auto r = security::require_system_identity(); !r) return failed(StartupStage::ServiceIdentity, r.error());

    // Stage 2: the private socket, a name nobody has yet.
    const std::string name = random_agent_pipe_name();
    const auto path = service_dir() / name;
    struct Unlink {
      std::filesystem::path path;
      ~Unlink() { ::unlink(path.c_str()); }
    } remove_socket{path};
    PipeStream listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.is_open()) return failed(StartupStage::CreatePipe, PipeError::system(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) {
      remove_socket.path.clear();
      return failed(StartupStage::CreatePipe, PipeError::system(ENAMETOOLONG));
    }
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
      remove_socket.path.clear();  // not ours
      return failed(StartupStage::CreatePipe, PipeError::system(bind_errno));
    }
    if (::listen(listener.fd(), 1) != 0) return failed(StartupStage::CreatePipe, PipeError::system(errno));

    // Stages 3 and 4: the agent's own cgroup with its limits, where allowed.
    std::optional<std::filesystem::path> cgroup;
    if (options_.try_cgroup) {
      if (auto parent = agent_cgroup_parent()) {
        cgroup = *parent / ("agent-" + name.substr(std::strlen(kAgentPipePrefix)));
        if (::mkdir(cgroup->c_str(), 0755) != 0) return failed(StartupStage::CreateJob, PipeError::system(errno));
        if (!write_text(*cgroup / "memory.max", std::to_string(kAgentMemoryLimit)) ||
            !write_text(*cgroup / "pids.max", "1")) {
          const int e = errno;
          ::rmdir(cgroup->c_str());
          return failed(StartupStage::LimitJob, PipeError::system(e));
        }
      }
    }
    struct RemoveCgroup {
      std::optional<std::filesystem::path>* path;
      bool keep = false;
      ~RemoveCgroup() {
        if (!keep && path->has_value()) ::rmdir((*path)->c_str());
      }
    } remove_cgroup{&cgroup};

    // Stage 8: the agent works for the client's session.
    // Stage 9: the program and its command line.
    const std::string program = options_.program.string();
    if (program.empty()) return failed(StartupStage::LocateExecutable, PipeError::message("Service directory"));
    std::vector<std::string> args = {program, "agent", "--pipe", name};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with(std::string(kSyncFdVariable) + "=") || entry.starts_with(std::string(kSessionVariable) + "=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back(std::string(kSyncFdVariable) + "=3");
    env.push_back(std::string(kSessionVariable) + "=" + std::to_string(session.id));

    // Stage 10: the process, held before its own code runs.
    // A socket pair rather than a pipe: the go signal to an agent that has
    // already died is an error, never a SIGPIPE.
    int sync[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sync) != 0) {
      return failed(StartupStage::CreateProcess, PipeError::system(errno));
    }
    PipeStream sync_read(sync[0]), sync_write(sync[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sync_read.fd(), 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigfillset(&default_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return failed(StartupStage::CreateProcess, PipeError::system(spawned));
    sync_read.close();
    auto child = std::make_unique<Child>();
    child->pid = pid;
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
      const int e = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return failed(StartupStage::CreateProcess, PipeError::system(e));
    }
    child->pidfd = static_cast<int>(pidfd);
    ::fcntl(child->pidfd, F_SETFD, FD_CLOEXEC);

    // Stage 11: into its confinement.
    bool confined = false;
    if (cgroup) {
      confined = write_text(*cgroup / "cgroup.procs", std::to_string(pid));
    } else {
      const rlimit limit{kAgentMemoryLimit, kAgentMemoryLimit};
      confined = ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
    }
    if (!confined) return terminate_agent(StartupStage::AssignJob, *child);

    // Stage 12: let it run.
    const char go = 1;
    if (::send(sync_write.fd(), &go, 1, MSG_NOSIGNAL) != 1) {
      return failed(StartupStage::ResumeThread, PipeError::system(errno));
    }
    sync_write.close();

    // Stage 13: the agent connects.
    pollfd p{listener.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(options_.connect_limit.count()));
    int fd = ready > 0 ? ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    if (fd < 0) {
      PipeError e = ready > 0 ? PipeError::system(errno) : PipeError::message("Agent connect timed out");
      return wait_agent_exit(StartupStage::ConnectAgent, e, *child);
    }
    PipeStream pipe(fd);
    listener.close();

    // Stage 14: the client is the started agent.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(pipe.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
      return failed(StartupStage::VerifyAgent, PipeError::system(errno));
    }
    if (peer.pid != pid) return failed(StartupStage::VerifyAgent, PipeError::message("Agent identity mismatch"));
    const auto verified_at = Clock::now();

    // Stage 15: the handshake.
    if (auto hello = exchange_request(pipe, static_cast<std::uint8_t>(ServiceOperation::Status), {}); !hello) {
      return wait_agent_exit(StartupStage::AgentHandshake, hello.error(), *child);
    }
    remove_cgroup.keep = true;
    return std::make_unique<ProcessAgentLink>(std::move(pipe), std::move(lease), verified_at, std::move(child),
                                              cgroup);
  }

private:
  static std::expected<std::unique_ptr<service::AgentLink>, StartupReport> wait_agent_exit(StartupStage stage,
                                                                                           const PipeError& e,
                                                                                           Child& child) {
    StartupReport report = report_of_error(e, stage);
    if (!report.child_exit && child.exited_within(std::chrono::milliseconds(50))) report.child_exit = child.exit_code;
    return std::unexpected(report);
  }

  // Ends the agent (with the error that made the launch give up) and
  // reports the stage.
  static std::expected<std::unique_ptr<service::AgentLink>, StartupReport> terminate_agent(StartupStage stage,
                                                                                           Child& child) {
    const int error = errno;
    child.end();
    return failed(stage, PipeError::system(error));
  }

  LaunchOptions options_;
};

}  // namespace

std::string random_agent_pipe_name() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string name = kAgentPipePrefix;
  for (unsigned char b : bytes) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

std::shared_ptr<service::AgentLauncher> agent_launcher(LaunchOptions options) {
  return std::make_shared<ProcessLauncher>(std::move(options));
}

std::shared_ptr<service::AgentLauncher> service_agent_launcher(std::filesystem::path program,
                                                               const security::Enrollment&) {
  LaunchOptions options;
  options.program = std::move(program);
  return agent_launcher(std::move(options));
}

}  // namespace telvo::windows_host::agent
