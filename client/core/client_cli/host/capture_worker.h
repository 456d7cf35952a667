// The capture worker of a Host session: at most one pass every 33 ms, each
// grabbing one frame (the desktop, or the sign-in desktop while the sign-in
// agent is active), encoding it and handing it to the writer; a status
// picture once a second while the desktop cannot be captured; recovery
// through the host service; and the feed of the session recorder.
//
// Runs on a blocking thread of its own. Each pass first waits until the
// writer has written the last frame (SessionShared::video_gate), which slows
// capture to the pace of the connection without a queue of stale frames.
#pragma once

#include "client_cli/host/session.h"

#include <chrono>

namespace telvo::lib {

struct CaptureWorkerInputs {
  std::shared_ptr<HostServicePort> service;
  std::optional<recording::RecordingConfig> recording;
  std::shared_ptr<SessionShared> shared;  // running, desktop_available, frame_size, console
  std::unique_ptr<capture::ScreenCapturer> capturer;
  OutgoingSender sender;
  std::uint64_t display_width = 0;
  std::uint64_t display_height = 0;
  std::shared_ptr<const HostEnvironment> environment;
  // Pacing; tests shorten the pauses.
  std::chrono::milliseconds pass_interval{33};
  std::chrono::milliseconds suspended_pause{1000};
  std::chrono::milliseconds console_move_pause{500};
  std::chrono::seconds console_move_spacing{15};
};

// Returns when `running` is false at the start of a pass or a send finds the
// channel closed.
void run_capture_worker(CaptureWorkerInputs inputs);

}  // namespace telvo::lib
