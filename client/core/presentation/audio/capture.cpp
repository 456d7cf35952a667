/*
 * Keeps one sound source running on the calling thread: opens a stream, drains it into the shared
 * buffer, and opens it again after a failure or a change of the default device. The stop flag is
 * polled rather than signalled, so waits are cut into short steps. The inner drain loop ends in
 * success only on stop; its errors send the outer loop back to opening. Progress reaches the
 * outside through the status object alone.
 */
#include "presentation/audio/capture.h"

#include "common/log.h"
#include "presentation/audio/source_buffer.h"

#include <spdlog/logger.h>

#include <chrono>
#include <thread>

namespace telvo::presentation::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sleeps `total` in steps of 20 ms; false when the stop flag cut it short.
bool wait_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds total) {
  const auto end = Clock::now() + total;
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= end) return true;
    // The last step is shortened to what is left: 50 ms is slept as 20, 20 and about 10 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(20ms, end - now));
  }
  return false;
}

// Drains one opened stream until the stop flag (success) or a stream error.
common::Result<void> capture(CaptureBackend& backend, CaptureStream& stream, bool follow_default, bool capture_flow,
                             const std::string& endpoint_id, SourceBuffer& buffer, const std::atomic<bool>& stop) {
  auto watch_started = Clock::now();
  while (!stop.load()) {
    auto pumped = stream.pump(buffer);
    if (!pumped) return std::unexpected(pumped.error());
    if (*pumped) continue;  // a burst is drained before anything else
    // Reached only on a pass where pump reported nothing. The timer restarts before the query, so
    // a slow or failed query is not repeated on the next pass.
    if (follow_default && Clock::now() - watch_started > 2s) {
      watch_started = Clock::now();
      const auto current = backend.default_endpoint_id(capture_flow);
      // An unreadable default (nullopt) leaves the stream running. A real change is returned as an
      // error because that makes run_capture reopen, and the reopen looks up the new default.
      if (current && *current != endpoint_id) return common::fail("Default audio device changed");
    }
    stream.wait(5ms);
  }
  return {};
}

}  // namespace

common::Result<void> run_capture(CaptureBackend& backend, AudioSourceKind kind,
                                 const std::optional<std::string>& endpoint_id, SourceBuffer& buffer,
                                 const std::atomic<bool>& stop, CaptureStatus& status,
                                 std::chrono::milliseconds open_retry_wait) {
  auto log = common::log::logger("telvo_presentation::audio");
  const bool microphone = kind == AudioSourceKind::Microphone;
  const bool follow_default =
      kind == AudioSourceKind::SystemAudio || (microphone && !endpoint_id.has_value());
  while (!stop.load()) {
    // A placeholder error; both branches below assign the real result.
    common::Result<OpenedStream> opened = std::unexpected(common::Error());
    bool follows = follow_default;
    if (kind == AudioSourceKind::SystemAudioExceptThisApp) {
      opened = backend.open_other_programs();
      if (!opened) {
        log->info("Using full system loopback: {}", opened.error().chain_text());
        // The fallback keeps the default watch off; the per-program capture
        // is tried again at the next reopen.
        opened = backend.open_endpoint(AudioSourceKind::SystemAudio, std::nullopt);
        follows = false;
      }
    } else {
      // A system source drops any endpoint id it was given; only a microphone can be picked by id.
      opened = backend.open_endpoint(kind, microphone ? endpoint_id : std::nullopt);
    }
    if (!opened) {
      status.connected.store(false);
      status.set_problem(opened.error().chain_text());
      // The result can be ignored, as the loop condition reads the stop flag again.
      wait_unless_stopped(stop, open_retry_wait);
      continue;
    }
    status.set_device(opened->device);
    status.set_problem(std::nullopt);
    // Set last, once the device name is in place and the old problem is cleared.
    status.connected.store(true);
    auto ended = capture(backend, *opened->stream, follows, microphone, opened->endpoint_id, buffer, stop);
    // The stream goes before the next open, since a backend may replace the connection that the
    // stream still refers to.
    opened->stream.reset();
    if (!ended) {
      log->info("Reopening audio source: {} kind={}", ended.error().chain_text(), kind_name(kind));
      status.connected.store(false);
      wait_unless_stopped(stop, 250ms);
    }
  }
  return {};
}

void capture_thread_main(AudioSourceKind kind, std::optional<std::string> endpoint_id, SourceBuffer& buffer,
                         const std::atomic<bool>& stop, CaptureStatus& status, const CaptureOptions& options) {
  auto backend = make_capture_backend(options);
  if (!backend) {
    status.set_problem(backend.error().chain_text());
  } else if (auto ran = run_capture(**backend, kind, endpoint_id, buffer, stop, status, options.open_retry_wait); !ran) {
    // The backend stays on this thread's stack, so it outlives every stream the loop opens.
    status.set_problem(ran.error().chain_text());
  }
  status.connected.store(false);
}

}  // namespace telvo::presentation::audio
