// The body of the thread "camera".
#pragma once

#include <atomic>
#include <string>

#include "common/error.h"
#include "presentation/camera/camera.h"

namespace telvo::presentation::camera {

// Opens the chosen device, asks it for YUYV (else Motion-JPEG) pictures with
// memory-mapped streaming and publishes each picture as BGRA in `frames`
// until `stop` is raised; an error when the device cannot be opened, offers
// nothing usable or fails while streaming.
common::Result<void> run_camera(const std::string& choice, const CameraSystem& system,
                                const std::atomic<bool>& stop, FrameSlot& frames);

}  // namespace telvo::presentation::camera
