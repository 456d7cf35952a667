// The service pipe on Linux: a Unix-domain stream socket in the service
// folder, whose server is checked against the running service's process id
// (service.pid) through the socket's peer credentials.
#include "windows_host/pipe/protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace telvo::windows_host {
namespace {

constexpr const char* kDefaultServiceDir = "/run/OVRATelvoHost";

// The folder and service.pid must be the service's own: owned by root and
// writable by nobody else. Tests that point TELVO_HOST_SERVICE_DIR at their
// own folder may own it themselves.
bool trusted_owner(const struct stat& st) {
  const bool test_folder = std::getenv("TELVO_HOST_SERVICE_DIR") != nullptr;
  const bool owner_ok = st.st_uid == 0 || (test_folder && st.st_uid == ::geteuid());
  return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path service_dir() {
  if (const char* dir = std::getenv("TELVO_HOST_SERVICE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return kDefaultServiceDir;
}

PipeResult<PipeStream> open_pipe_client(const std::string& name) {
  const std::string path = (service_dir() / name).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::unexpected(PipeError::system(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(PipeError::system(errno));
  PipeStream stream(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(PipeError::system(errno));
  }
  return stream;
}

PipeResult<PipeStream> connect_pipe(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (;;) {
    auto stream = open_pipe_client(name);
    if (stream) {
      if (auto checked = verify_service_server(*stream); !checked) return std::unexpected(checked.error());
      return stream;
    }
    // A full listen queue is the busy pipe: retry for a while.
    const bool busy = stream.error().os_code() == EAGAIN;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return std::unexpected(stream.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PipeResult<void> verify_service_server(const PipeStream& stream) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(stream.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return std::unexpected(PipeError::system(errno));
  }
  const std::filesystem::path dir = service_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(PipeError::message("Host service is not installed"));
    return std::unexpected(PipeError::message("Service manager unavailable"));
  }
  if (!S_ISDIR(st.st_mode) || ::access(dir.c_str(), R_OK | X_OK) != 0) {
    return std::unexpected(PipeError::message("Service manager unavailable"));
  }
  if (!trusted_owner(st)) return std::unexpected(PipeError::message("Untrusted service pipe"));

  const std::filesystem::path pid_file = dir / "service.pid";
  int fd = ::open(pid_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(PipeError::message("Host service is not running"));
  char buf[32] = {};
  struct stat pst {};
  const bool stat_ok = ::fstat(fd, &pst) == 0;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (!stat_ok || !S_ISREG(pst.st_mode) || !trusted_owner(pst)) {
    return std::unexpected(PipeError::message("Untrusted service pipe"));
  }
  char* end = nullptr;
  long pid = n > 0 ? std::strtol(buf, &end, 10) : 0;
  if (pid <= 0 || (end != nullptr && *end != '\0' && *end != '\n')) {
    return std::unexpected(PipeError::message("Host service is not running"));
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    return std::unexpected(PipeError::message("Host service is not running"));
  }
  if (peer.pid != static_cast<pid_t>(pid)) return std::unexpected(PipeError::message("Untrusted service pipe"));
  return {};
}

}  // namespace telvo::windows_host
