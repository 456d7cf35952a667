/*
 * Runs the window's loop on a thread of its own and gives both kinds of failure a way out: a
 * thread that cannot start is returned as an error, while a loop that fails later leaves its text
 * in the shared problem slot.
 */
#include "presentation/camera/preview.h"

#include <system_error>

#include "common/thread_name.h"

namespace telvo::presentation::camera {

std::expected<std::thread, common::Error> start_camera_window(std::string choice, Corner corner,
                                                              stage::StageRect stage,
                                                              std::shared_ptr<CameraWindowFlags> flags,
                                                              std::shared_ptr<const CameraSystem> system) {
  try {
    // The thread holds its own strings and shared pointers, so the caller's may go while it runs.
    return std::thread([choice = std::move(choice), corner, stage, flags = std::move(flags),
                        system = std::move(system)] {
      common::set_current_thread_name("camera-window");
      auto result = run_camera_window(choice, corner, stage, *flags, system);
      if (!result) {
        std::lock_guard lock(flags->problem.mutex);
        flags->problem.text = result.error().chain_text();
      }
    });
  } catch (const std::system_error& e) {
    return common::fail("Cannot start the camera window", common::Error(e.what()));
  }
}

}  // namespace telvo::presentation::camera
