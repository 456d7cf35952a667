#include "windows_host/agent/x_server.h"
#include "common/unique_fd.h"
#include "windows_host/security/client_check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace telvo::windows_host::agent {
namespace {

using Fd = common::UniqueFd;

constexpr const char* kSocketFolder = "/tmp/.X11-unix";
// The real folder, seen from inside the private one.
constexpr const char* kSystemFolder = "/tmp/.X11-unix/.system";

PipeError failure(const char* what) { return PipeError::message(std::string(what) + ": " + std::strerror(errno)); }

// Once per thread: own mount and network namespaces, and over
// /tmp/.X11-unix a private folder with the real one mounted inside it.
thread_local bool isolated = false;

PipeResult<void> isolate_thread() {
  if (isolated) return {};
  // Threads share their file-system context; a thread of its own is needed
  // for a mount namespace of its own.
  if (::unshare(CLONE_FS) != 0) return std::unexpected(failure("unshare(CLONE_FS)"));
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return std::unexpected(failure("unshare"));
  isolated = true;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::unexpected(failure("mount"));
  Fd real(::open_tree(AT_FDCWD, kSocketFolder, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
  if (real.get() < 0) return std::unexpected(failure("open_tree"));
  if (::mount("telvo-x11", kSocketFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k") != 0) {
    return std::unexpected(failure("mount tmpfs"));
  }
  if (::mkdir(kSystemFolder, 0700) != 0) return std::unexpected(failure("mkdir"));
  if (::move_mount(real.get(), "", AT_FDCWD, kSystemFolder, MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    return std::unexpected(failure("move_mount"));
  }
  return {};
}

// The folder as the X server leaves it: a real folder of root's that only
// root can change, or that everyone may write to with the sticky bit (so no
// one removes another's socket).
bool trusted_folder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
  return true;
}

PipeResult<ServerCredentials> listener_of(int socket_node) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return std::unexpected(failure("socket"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(socket_node);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(failure("connect"));
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return std::unexpected(failure("SO_PEERCRED"));
  }
  auto process = security::ProcessHandle::of_peer(probe.get(), peer.pid);
  if (!process) return std::unexpected(process.error());
  // The probe closes without having sent anything.
  return ServerCredentials{peer.uid, peer.pid, std::make_shared<const security::ProcessHandle>(std::move(*process))};
}

}  // namespace

std::optional<unsigned> display_number(std::string_view display) {
  if (!display.starts_with(':')) return std::nullopt;
  display.remove_prefix(1);
  const auto dot = display.find('.');
  std::string_view number = display.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view screen = display.substr(dot + 1);
    if (screen.empty() || screen.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

PipeResult<ServerCredentials> pin_display_server(unsigned number,
                                                 const std::function<bool(const ServerCredentials&)>& trusted) {
  if (auto r = isolate_thread(); !r) return std::unexpected(r.error());
  const std::string name = "X" + std::to_string(number);
  const std::string shown = std::string(kSocketFolder) + "/" + name;
  // Whatever this thread reached under the number before goes first.
  if (::umount2(shown.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT) {
    return std::unexpected(failure("umount"));
  }
  ::unlink(shown.c_str());

  struct stat folder {};
  if (::lstat(kSystemFolder, &folder) != 0) return std::unexpected(failure("lstat"));
  if (!trusted_folder(folder)) return std::unexpected(PipeError::message("Untrusted X socket folder"));
  const std::string real = std::string(kSystemFolder) + "/" + name;
  // The socket node itself, held as a mount of its own: it can be looked at,
  // connected to and shown without the name being resolved again.
  Fd node(::open_tree(AT_FDCWD, real.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
  if (node.get() < 0) return std::unexpected(failure("open_tree"));
  struct stat st {};
  if (::fstat(node.get(), &st) != 0) return std::unexpected(failure("fstat"));
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(PipeError::message("Untrusted X server socket"));
  auto listener = listener_of(node.get());
  if (!listener) return listener;
  if (st.st_uid != 0 && st.st_uid != listener->uid) return std::unexpected(PipeError::message("Untrusted X server socket"));
  if (!trusted(*listener)) return std::unexpected(PipeError::message("Untrusted X server"));

  Fd placeholder(::open(shown.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (placeholder.get() < 0) return std::unexpected(failure("open"));
  if (::move_mount(node.get(), "", AT_FDCWD, shown.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    return std::unexpected(failure("move_mount"));
  }
  return *listener;
}

}  // namespace telvo::windows_host::agent
