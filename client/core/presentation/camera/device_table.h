// The system calls that the camera makes on a video device, as one table:
// the system's own calls in production, a scripted device in tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

struct pollfd;

namespace telvo::presentation::camera {

struct DeviceTable {
  std::function<int(const char* path, int flags)> open;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<void*(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)> mmap;
  std::function<int(void* address, std::size_t length)> munmap;
  std::function<int(pollfd* fds, unsigned long count, int timeout_ms)> poll;
  std::function<int(int fd)> close;
};

// Where devices are found and how they are spoken to.
struct CameraSystem {
  DeviceTable calls;
  // Holds the device nodes (video0, …) and v4l/by-id/.
  std::filesystem::path device_dir = "/dev";
};

// The system's calls on /dev.
std::shared_ptr<const CameraSystem> system_cameras();

}  // namespace telvo::presentation::camera
