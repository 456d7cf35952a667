// The camera preview: a small borderless window of its own in a corner of
// the stage that shows the presenter's camera. It never takes the focus,
// stays above other windows, can be dragged anywhere, is visible only while
// a picture exists and is seen by screen grabs. Its thread "camera-window"
// owns the camera and switches it on and off as the show flag says.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "presentation/camera/camera.h"
#include "presentation/camera/placement.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::camera {

inline constexpr const char* kPreviewClass = "OvraTelvoCameraPreview";
inline constexpr const char* kPreviewTitle = "Presenter camera";

// What the starter shares with the window thread: the camera should be
// visible; end the window; the current camera problem.
struct CameraWindowFlags {
  std::atomic<bool> show{false};
  std::atomic<bool> stop{false};
  ProblemSlot problem;
};

// Starts the thread "camera-window"; the starter ends it by raising the
// stop flag and joining it.
std::expected<std::thread, common::Error> start_camera_window(std::string choice, Corner corner,
                                                              stage::StageRect stage,
                                                              std::shared_ptr<CameraWindowFlags> flags,
                                                              std::shared_ptr<const CameraSystem> system = system_cameras());

// The window's loop until the stop flag; an error when the window cannot be
// made (no display).
common::Result<void> run_camera_window(const std::string& choice, Corner corner, const stage::StageRect& stage,
                                       CameraWindowFlags& flags, std::shared_ptr<const CameraSystem> system);

}  // namespace telvo::presentation::camera
