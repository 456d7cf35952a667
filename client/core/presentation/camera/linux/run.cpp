#include "presentation/camera/linux/run.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "presentation/camera/convert.h"
#include "presentation/camera/linux/devices.h"

namespace telvo::presentation::camera {

namespace {

constexpr unsigned kBufferCount = 4;
// How long one wait for a picture lasts before the stop flag is read again.
constexpr int kPollMs = 200;

// A device that another program holds is busy, whatever the step.
std::unexpected<common::Error> system_error(const char* context, int error) {
  if (error == EBUSY || error == EACCES || error == EPERM) context = kBusyOrBlocked;
  return common::fail(context, common::Error(common::errno_text(error)));
}

std::unexpected<common::Error> system_error(int error) { return common::fail(common::errno_text(error)); }

// An open, possibly streaming device with its mapped buffers; everything is
// undone on every path.
class OpenDevice {
public:
  OpenDevice(const DeviceTable& calls, int fd) : calls_(calls), fd_(fd) {}
  ~OpenDevice() {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      calls_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (auto [address, length] : maps_) calls_.munmap(address, length);
    calls_.close(fd_);
  }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  int ioctl(unsigned long request, void* arg) {
    const int r = calls_.ioctl(fd_, request, arg);
    return r < 0 ? (errno != 0 ? errno : EIO) : 0;
  }

  std::vector<std::pair<void*, std::size_t>> maps_;
  bool streaming_ = false;
  const DeviceTable& calls_;
  int fd_;
};

struct Format {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0, height = 0, stride = 0;
};

common::Result<Format> negotiate(OpenDevice& device) {
  v4l2_capability caps{};
  if (int e = device.ioctl(VIDIOC_QUERYCAP, &caps)) return system_error(kCannotProvide, e);
  const std::uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  if ((own & V4L2_CAP_VIDEO_CAPTURE) == 0 || (own & V4L2_CAP_STREAMING) == 0) {
    return common::fail(kCannotProvide, common::Error("The device does not stream video"));
  }
  bool yuyv = false, mjpeg = false;
  for (std::uint32_t i = 0; i < 256; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.ioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    yuyv = yuyv || desc.pixelformat == V4L2_PIX_FMT_YUYV;
    mjpeg = mjpeg || desc.pixelformat == V4L2_PIX_FMT_MJPEG;
  }
  if (!yuyv && !mjpeg) {
    return common::fail(kCannotProvide, common::Error("The device offers neither YUYV nor Motion-JPEG pictures"));
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = device.ioctl(VIDIOC_G_FMT, &format)) return system_error(kCannotProvide, e);
  format.fmt.pix.pixelformat = yuyv ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (int e = device.ioctl(VIDIOC_S_FMT, &format)) return system_error(kCannotProvide, e);
  Format out{format.fmt.pix.pixelformat, format.fmt.pix.width, format.fmt.pix.height, format.fmt.pix.bytesperline};
  if (out.fourcc != V4L2_PIX_FMT_YUYV && out.fourcc != V4L2_PIX_FMT_MJPEG) {
    return common::fail(kCannotProvide, common::Error("The device changed the picture format"));
  }
  if (out.width < 1 || out.width > kMaxCameraSide || out.height < 1 || out.height > kMaxCameraSide) {
    return common::fail(kUnsupportedSize);
  }
  if (out.fourcc == V4L2_PIX_FMT_YUYV) out.stride = std::max(out.stride, 2 * out.width);
  return out;
}

common::Result<void> start_streaming(OpenDevice& device) {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int e = device.ioctl(VIDIOC_REQBUFS, &request)) return system_error(kCannotProvide, e);
  if (request.count < 1) return common::fail(kCannotProvide, common::Error("The device gave no buffers"));
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (int e = device.ioctl(VIDIOC_QUERYBUF, &buffer)) return system_error(kCannotProvide, e);
    void* address = device.calls_.mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, device.fd_, buffer.m.offset);
    if (address == MAP_FAILED) return system_error(kCannotProvide, errno);
    device.maps_.emplace_back(address, buffer.length);
    if (int e = device.ioctl(VIDIOC_QBUF, &buffer)) return system_error(kCannotProvide, e);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = device.ioctl(VIDIOC_STREAMON, &type)) return system_error(kCannotProvide, e);
  device.streaming_ = true;
  return {};
}

struct Decompressor {
  Decompressor() : handle(tjInitDecompress()) {}
  ~Decompressor() {
    if (handle != nullptr) tjDestroy(handle);
  }
  tjhandle handle;
};

// Fills `frame` from one delivered picture. A picture too short for its
// size, or a Motion-JPEG picture that does not decode, is black.
common::Result<void> convert(const Format& format, std::span<const std::uint8_t> data, Decompressor& jpeg,
                             CameraFrame& frame) {
  std::uint32_t width = format.width, height = format.height;
  if (format.fourcc == V4L2_PIX_FMT_MJPEG) {
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (jpeg.handle != nullptr && tjDecompressHeader3(jpeg.handle, data.data(), data.size(), &w, &h, &subsampling,
                                                      &colourspace) == 0) {
      if (w < 1 || w > int(kMaxCameraSide) || h < 1 || h > int(kMaxCameraSide)) return common::fail(kUnsupportedSize);
      width = static_cast<std::uint32_t>(w);
      height = static_cast<std::uint32_t>(h);
    }
  }
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height * 4);
  bool drawn = false;
  if (format.fourcc == V4L2_PIX_FMT_YUYV) {
    if (data.size() >= std::size_t{format.stride} * height) {
      yuyv_to_bgra(data, format.stride, width, height, frame.pixels.data());
      drawn = true;
    }
  } else if (jpeg.handle != nullptr) {
    drawn = tjDecompress2(jpeg.handle, data.data(), data.size(), frame.pixels.data(), int(width), 0, int(height),
                          TJPF_BGRA, 0) == 0;
  }
  // The buffer is reused from an earlier picture: black means zeroed here.
  if (!drawn) std::memset(frame.pixels.data(), 0, frame.pixels.size());
  return {};
}

void publish(FrameSlot& slot, CameraFrame& spare) {
  std::lock_guard lock(slot.mutex);
  if (slot.frame) {
    std::swap(*slot.frame, spare);
  } else {
    slot.frame = std::move(spare);
    spare = {};
  }
}

}  // namespace

common::Result<void> run_camera(const std::string& choice, const CameraSystem& system, const std::atomic<bool>& stop,
                                FrameSlot& frames) {
  const auto scan = video_devices(system);
  const VideoDevice* chosen = nullptr;
  for (const auto& device : scan.devices) {
    if (choice == kDefaultCamera || device.info.id == choice) {
      chosen = &device;
      break;
    }
  }
  if (chosen == nullptr) return common::fail(kNotConnected);
  errno = 0;
  const int fd = system.calls.open(chosen->node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno != 0 ? errno : EIO;
    if (e == ENOENT || e == ENODEV || e == ENXIO) return common::fail(kNotConnected);
    return system_error(kBusyOrBlocked, e);
  }
  OpenDevice device(system.calls, fd);
  auto format = negotiate(device);
  if (!format) return std::unexpected(format.error());
  if (auto started = start_streaming(device); !started) return started;

  Decompressor jpeg;
  CameraFrame spare;
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    errno = 0;
    const int ready = system.calls.poll(&p, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return system_error(errno != 0 ? errno : EIO);
    if (ready == 0 || stop.load()) continue;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (int e = device.ioctl(VIDIOC_DQBUF, &buffer)) {
      if (e == EAGAIN) continue;
      return system_error(e);
    }
    if (buffer.index >= device.maps_.size()) return system_error(EIO);
    const auto [address, length] = device.maps_[buffer.index];
    const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(address),
                                             std::min<std::size_t>(buffer.bytesused, length));
    if (auto converted = convert(*format, data, jpeg, spare); !converted) return converted;
    publish(frames, spare);
    if (int e = device.ioctl(VIDIOC_QBUF, &buffer)) return system_error(e);
  }
  return {};
}

}  // namespace telvo::presentation::camera
