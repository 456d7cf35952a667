// The presenter's webcam: the list of video capture devices, and one thread
// "camera" per open camera that keeps the newest picture as top-down BGRA in
// a shared slot, with a readable problem text when the camera fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "presentation/camera/device_table.h"

namespace telvo::presentation::camera {

// id: the stable /dev/v4l/by-id/ link where one exists, else the device
// node; name: the device's card name.
struct CameraInfo {
  std::string id;
  std::string name;
  friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

// The choice that means the first device.
inline constexpr const char* kDefaultCamera = "default";

inline constexpr std::uint32_t kMaxCameraSide = 4096;

// Pixels in the byte order blue, green, red, alpha; top row first; stride
// 4 x width.
struct CameraFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FrameSlot {
  std::mutex mutex;
  std::optional<CameraFrame> frame;
};

struct ProblemSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};

// The messages of a camera problem.
inline constexpr const char* kNotConnected = "The camera is not connected";
// kBusyOrBlocked: on Linux a device node that another program holds (EBUSY)
// or that this user may not open (EACCES, EPERM); the system's message
// follows it as the cause.
inline constexpr const char* kBusyOrBlocked = "The camera is busy or not permitted";
inline constexpr const char* kCannotProvide = "The camera cannot provide pictures";
inline constexpr const char* kUnsupportedSize = "Unsupported camera picture size";

// The video capture devices in the order of their device numbers. Never
// fails: what cannot be read is left out.
std::vector<CameraInfo> list_cameras(const CameraSystem& system = *system_cameras());

// A running camera. Dropping (or release()) stops it without waiting: the
// thread ends on its own after its current read.
class CameraCapture {
public:
  CameraCapture() = default;
  ~CameraCapture() { release(); }
  CameraCapture(CameraCapture&&) noexcept = default;
  CameraCapture& operator=(CameraCapture&& other) noexcept {
    release();
    stop_ = std::move(other.stop_);
    frame_ = std::move(other.frame_);
    problem_ = std::move(other.problem_);
    thread_ = std::move(other.thread_);
    return *this;
  }

  const std::shared_ptr<FrameSlot>& frame_slot() const { return frame_; }
  const std::shared_ptr<ProblemSlot>& problem_slot() const { return problem_; }
  // The problem text, if any (locks the slot briefly).
  std::optional<std::string> problem() const;
  bool has_frame() const;
  void release();

private:
  friend CameraCapture start_camera(const std::string&, std::shared_ptr<const CameraSystem>);
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<FrameSlot> frame_;
  std::shared_ptr<ProblemSlot> problem_;
  std::thread thread_;
};

// Starts the thread "camera" for `choice` (a device's id or "default"); it
// does not wait for the device: failures appear later in the problem slot.
CameraCapture start_camera(const std::string& choice, std::shared_ptr<const CameraSystem> system = system_cameras());

}  // namespace telvo::presentation::camera
