#include "windows_host/security/client_check.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace telvo::windows_host::security {
namespace {

using Fd = common::UniqueFd;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    pid_ = o.pid_;
    o.fd_ = -1;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

PipeResult<ProcessHandle> ProcessHandle::open(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::unexpected(PipeError::system(errno));
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return ProcessHandle(static_cast<int>(fd), pid);
}

PipeResult<ProcessHandle> ProcessHandle::of_peer(int socket, pid_t pid) {
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; the same number on every architecture but a few old ones
#endif
  int fd = -1;
  socklen_t len = sizeof fd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return ProcessHandle(fd, pid);
  }
  if (errno != ENOPROTOOPT) return std::unexpected(PipeError::system(errno));
  return open(pid);
}

bool ProcessHandle::alive() const {
  if (fd_ < 0) return false;
  // A pidfd becomes readable when its process ends.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

PipeResult<VerifiedClient> verify_client(const PipeStream& stream, const ClientPolicy& policy) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(stream.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return std::unexpected(PipeError::system(errno));
  }
  auto process = ProcessHandle::of_peer(stream.fd(), peer.pid);
  if (!process) return std::unexpected(process.error());
  if (peer.uid != policy.enrollment.owner_uid) return std::unexpected(PipeError::message("Host owner is not enrolled"));
  auto session = policy.sessions->session_of(peer.pid, peer.uid);
  if (!session) return std::unexpected(session.error());
  auto owner = policy.sessions->session_owner(*session);
  if (!owner) return std::unexpected(owner.error());
  if (*owner != policy.enrollment.owner_uid) return std::unexpected(PipeError::message("Session owner mismatch"));

  const std::string proc = "/proc/" + std::to_string(peer.pid) + "/exe";
  std::error_code ec;
  const auto image = std::filesystem::read_symlink(proc, ec);
  if (ec) return std::unexpected(PipeError::system(ec.value()));
  // A replaced or deleted program reads "... (deleted)" and fails here.
  if (image != policy.host_program) return std::unexpected(PipeError::message("Untrusted host executable"));
  // The running image itself is hashed, not whatever the path holds now.
  Fd exe(::open(proc.c_str(), O_RDONLY | O_CLOEXEC));
  if (exe.get() < 0) return std::unexpected(PipeError::system(errno));
  auto digest = policy.digests ? policy.digests->digest_of(exe.get()) : sha256_of_fd(exe.get());
  if (!digest) return std::unexpected(digest.error());
  if (!process->alive()) return std::unexpected(PipeError::message("Host process ended"));
  if (!ascii_iequal(*digest, policy.enrollment.host_sha256)) {
    return std::unexpected(PipeError::message("Installed host changed; repair setup"));
  }
  VerifiedClient client;
  client.process = std::move(*process);
  client.uid = peer.uid;
  client.session = *session;
  return client;
}

PipeResult<void> recheck_client(const VerifiedClient& client, SessionDirectory& sessions) {
  if (!client.process.alive()) return std::unexpected(PipeError::message("Host process ended"));
  auto owner = sessions.session_owner(client.session);
  if (!owner) return std::unexpected(owner.error());
  if (*owner != client.uid) return std::unexpected(PipeError::message("Windows session owner changed"));
  return {};
}

}  // namespace telvo::windows_host::security
