#include "windows_host/service/service_loop.h"
#include "common/unique_fd.h"

#include "windows_host/service/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace telvo::windows_host::service {
namespace {

using Fd = common::UniqueFd;

PipeError system_error() { return PipeError::system(errno); }

// The service folder: created root-owned with mode 0755 when missing; an
// existing one must be a real folder of this user.
PipeResult<void> prepare_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(system_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(PipeError::message("Untrusted service folder"));
  }
  if ((st.st_mode & 07777) != 0755 && ::chmod(dir.c_str(), 0755) != 0) return std::unexpected(system_error());
  return {};
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  return address;
}

// A socket file in the way: removed only when nobody listens on it.
PipeResult<void> clear_stale_socket(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(PipeError::message("Host service pipe name is taken"));
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return std::unexpected(system_error());
  const sockaddr_un address = socket_address(path);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno != ECONNREFUSED) {
    return std::unexpected(PipeError::message("Host service pipe name is taken"));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error());
  return {};
}

PipeResult<void> write_pid_file(const std::filesystem::path& dir) {
  const auto tmp = dir / "service.pid.tmp";
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return std::unexpected(system_error());
  ::fchmod(fd.get(), 0644);
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return std::unexpected(system_error());
  }
  if (::rename(tmp.c_str(), (dir / "service.pid").c_str()) != 0) return std::unexpected(system_error());
  return {};
}

struct Task {
  std::thread thread;
  std::shared_ptr<TaskControl> control;
  std::shared_ptr<std::atomic<bool>> done;
};

class Running {
public:
  explicit Running(const ClientContext& context) : context_(context) {}
  ~Running() { stop_all(); }

  int size() const { return static_cast<int>(tasks_.size()); }

  void reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (*it->done) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void start(PipeStream pipe, security::VerifiedClient client) {
    Task task;
    task.control = std::make_shared<TaskControl>();
    task.done = std::make_shared<std::atomic<bool>>(false);
    task.thread = std::thread([pipe = std::move(pipe), client = std::move(client), control = task.control,
                               done = task.done, &context = context_]() mutable {
      client_task(std::move(pipe), std::move(client), context, *control);
      *done = true;
    });
    tasks_.push_back(std::move(task));
  }

  void stop_all() {
    for (auto& t : tasks_) t.control->cancel();
    for (auto& t : tasks_) t.thread.join();
    tasks_.clear();
  }

private:
  const ClientContext& context_;
  std::list<Task> tasks_;
};

// Connections being verified, each on a thread of its own. Verified clients
// wait for the loop, which a byte on the wake pipe calls.
class Verifications {
public:
  using Verified = std::pair<PipeStream, security::VerifiedClient>;

  Verifications(const security::ClientPolicy& policy, std::chrono::milliseconds limit) : policy_(policy), limit_(limit) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = Fd(fds[0]);
      wake_write_ = Fd(fds[1]);
    }
  }
  ~Verifications() { join_all(); }

  bool usable() const { return wake_read_.get() >= 0; }
  int wake_fd() const { return wake_read_.get(); }

  // False when every slot is taken: the connection is then closed.
  bool start(PipeStream pipe) {
    reap();
    if (static_cast<int>(jobs_.size()) >= kVerificationSlots) return false;
    Job job;
    job.done = std::make_shared<std::atomic<bool>>(false);
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    job.thread = std::thread([this, pipe = std::move(pipe), deadline, done = job.done]() mutable {
      auto client = security::verify_client(pipe, policy_);
      if (client && std::chrono::steady_clock::now() <= deadline) {
        std::lock_guard lock(mutex_);
        ready_.emplace_back(std::move(pipe), std::move(*client));
      } else {
        log_event("local_client_rejected", 0);
      }
      *done = true;
      const char byte = 1;
      (void)!::write(wake_write_.get(), &byte, 1);
    });
    jobs_.push_back(std::move(job));
    return true;
  }

  // The clients verified since the last call.
  std::vector<Verified> take() {
    char drain[64];
    while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
    }
    reap();
    std::lock_guard lock(mutex_);
    return std::exchange(ready_, {});
  }

  void join_all() {
    for (auto& job : jobs_) job.thread.join();
    jobs_.clear();
    std::lock_guard lock(mutex_);
    ready_.clear();
  }

private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (*it->done) {
        it->thread.join();
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const security::ClientPolicy& policy_;
  std::chrono::milliseconds limit_;
  Fd wake_read_, wake_write_;
  std::list<Job> jobs_;
  std::mutex mutex_;
  std::vector<Verified> ready_;
};

}  // namespace

PipeResult<void> run_service(const ServiceConfig& config, const std::atomic<bool>& stop) {
  const std::filesystem::path dir = service_dir();
  if (auto r = prepare_folder(dir); !r) return r;
  Fd lock(::open((dir / "service.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(system_error());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(PipeError::message("Host service pipe name is taken"));
  }
  const auto socket_path = dir / kServicePipeName;
  if (socket_path.string().size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(PipeError::system(ENAMETOOLONG));
  }
  if (auto r = clear_stale_socket(socket_path); !r) return r;

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(system_error());
  const sockaddr_un address = socket_address(socket_path);
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return std::unexpected(PipeError::system(bind_errno));
  struct Unlink {
    std::filesystem::path path;
    ~Unlink() { ::unlink(path.c_str()); }
  } remove_socket{socket_path}, remove_pid{dir / "service.pid"};
  // Only the owner (and root) may connect.
  if (::chown(socket_path.c_str(), config.policy.enrollment.owner_uid, static_cast<gid_t>(-1)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    return std::unexpected(system_error());
  }
  if (auto r = write_pid_file(dir); !r) return r;

  ClientContext context{config.policy.sessions, SignInLeases(), config.launcher, config.timings};
  Running running(context);
  Verifications verifying(config.policy, config.verify_limit);
  if (!verifying.usable()) return std::unexpected(system_error());
  if (config.on_ready) config.on_ready();
  log_event("service_started", 0);

  while (!stop) {
    running.reap();
    pollfd p[2] = {{listener.get(), POLLIN, 0}, {verifying.wake_fd(), POLLIN, 0}};
    if (::poll(p, 2, 200) <= 0) continue;
    if ((p[1].revents & POLLIN) != 0) {
      for (auto& [pipe, client] : verifying.take()) {
        running.reap();
        if (running.size() >= kConnectionSlots) continue;  // closed without a reply
        running.start(std::move(pipe), std::move(client));
      }
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return std::unexpected(system_error());
    }
    if (!verifying.start(PipeStream(fd))) log_event("local_client_rejected", 0);
  }

  if (config.on_stopping) config.on_stopping();
  verifying.join_all();
  running.stop_all();
  log_event("service_stopped", 0);
  return {};
}

}  // namespace telvo::windows_host::service
