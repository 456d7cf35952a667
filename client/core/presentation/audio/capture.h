// The body of a capture source's thread: the open / capture / reopen loop.
#pragma once

#include "common/error.h"
#include "presentation/audio/capture_backend.h"
#include "presentation/audio/source.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace telvo::presentation::audio {

class SourceBuffer;

// Runs until `stop` is set. Returns an error only when the backend cannot be
// set up at all; every open and stream failure is retried inside, a failed
// open after `open_retry_wait`.
common::Result<void> run_capture(CaptureBackend& backend, AudioSourceKind kind,
                                 const std::optional<std::string>& endpoint_id, SourceBuffer& buffer,
                                 const std::atomic<bool>& stop, CaptureStatus& status,
                                 std::chrono::milliseconds open_retry_wait = std::chrono::seconds(1));

// Makes the platform backend and runs the loop; a fatal error becomes the
// status problem. Connected is false when it returns.
void capture_thread_main(AudioSourceKind kind, std::optional<std::string> endpoint_id, SourceBuffer& buffer,
                         const std::atomic<bool>& stop, CaptureStatus& status, const CaptureOptions& options);

}  // namespace telvo::presentation::audio
