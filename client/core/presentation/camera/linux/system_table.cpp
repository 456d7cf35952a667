// The system's own calls on video devices.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "presentation/camera/device_table.h"

namespace telvo::presentation::camera {

std::shared_ptr<const CameraSystem> system_cameras() {
  static const auto system = [] {
    auto s = std::make_shared<CameraSystem>();
    s->calls.open = [](const char* path, int flags) { return ::open(path, flags); };
    s->calls.ioctl = [](int fd, unsigned long request, void* arg) {
      int r = 0;
      do {
        r = ::ioctl(fd, request, arg);
      } while (r < 0 && errno == EINTR);
      return r;
    };
    s->calls.mmap = [](void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
      return ::mmap(address, length, protection, flags, fd, offset);
    };
    s->calls.munmap = [](void* address, std::size_t length) { return ::munmap(address, length); };
    s->calls.poll = [](pollfd* fds, unsigned long count, int timeout_ms) {
      return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    };
    s->calls.close = [](int fd) { return ::close(fd); };
    return std::shared_ptr<const CameraSystem>(std::move(s));
  }();
  return system;
}

}  // namespace telvo::presentation::camera
