/*
 * Connects a camera handle to its capture thread through a stop flag and two locked slots. The
 * handle and the thread each hold shared ownership of these, so the handle can let go while the
 * thread is still finishing a read. A handle that is empty or released has null slots and reports
 * neither a frame nor a problem.
 */
#include "presentation/camera/camera.h"

#include <system_error>

#include "common/thread_name.h"
#include "presentation/camera/linux/run.h"

namespace telvo::presentation::camera {

std::optional<std::string> CameraCapture::problem() const {
  if (!problem_) return std::nullopt;
  std::lock_guard lock(problem_->mutex);
  return problem_->text;
}

bool CameraCapture::has_frame() const {
  if (!frame_) return false;
  std::lock_guard lock(frame_->mutex);
  return frame_->frame.has_value();
}

void CameraCapture::release() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) {
    // The wait for the thread's end happens on a thread of its own.
    auto owned = std::make_shared<std::thread>(std::move(thread_));
    try {
      // Destroying a joinable std::thread would terminate the program. The shared pointer keeps
      // the thread reachable here if the helper cannot start, so the handler below can detach it.
      std::thread([owned] { owned->join(); }).detach();
    } catch (const std::system_error&) {
      owned->detach();
    }
  }
  stop_.reset();
  frame_.reset();
  problem_.reset();
}

CameraCapture start_camera(const std::string& choice, std::shared_ptr<const CameraSystem> system) {
  CameraCapture capture;
  capture.stop_ = std::make_shared<std::atomic<bool>>(false);
  capture.frame_ = std::make_shared<FrameSlot>();
  capture.problem_ = std::make_shared<ProblemSlot>();
  try {
    capture.thread_ = std::thread([choice, system = std::move(system), stop = capture.stop_, frames = capture.frame_,
                                   problem = capture.problem_] {
      common::set_current_thread_name("camera");
      // The references stay valid for the whole run because the lambda owns the pointers behind
      // them.
      auto result = run_camera(choice, *system, *stop, *frames);
      if (!result) {
        std::lock_guard lock(problem->mutex);
        problem->text = result.error().chain_text();
      }
    });
  } catch (const std::system_error&) {
    // Without a thread the handle never receives a picture.
  }
  return capture;
}

}  // namespace telvo::presentation::camera
