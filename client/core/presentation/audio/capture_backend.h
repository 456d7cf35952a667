// What the capture loop needs of the platform's sound system: open a stream
// of 48 kHz stereo float sound, drain it, and read the default device's id.
// The PulseAudio backend is in linux/; tests may provide their own.
#pragma once

#include "common/error.h"
#include "presentation/audio/source.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace telvo::presentation::audio {

class CaptureStream {
public:
  virtual ~CaptureStream() = default;
  // Moves every sample that has arrived into `buffer`; true when some did.
  // An error ends the stream (the loop reopens it).
  virtual common::Result<bool> pump(SourceBuffer& buffer) = 0;
  // Waits at most `limit` for more sound.
  virtual void wait(std::chrono::milliseconds limit) = 0;
};

struct OpenedStream {
  std::unique_ptr<CaptureStream> stream;
  std::string device;       // the display name for the status
  std::string endpoint_id;  // compared with the default id to follow changes
};

// One per capture thread, used by that thread only.
class CaptureBackend {
public:
  virtual ~CaptureBackend() = default;
  // Every other program's sound (not this process nor its descendants).
  virtual common::Result<OpenedStream> open_other_programs() = 0;
  // The default output's sound (any kind but Microphone) or a microphone:
  // the default one, or the one `endpoint_id` names.
  virtual common::Result<OpenedStream> open_endpoint(AudioSourceKind kind,
                                                     const std::optional<std::string>& endpoint_id) = 0;
  // The current default device's id (a microphone when `capture`), nullopt
  // when it cannot be read.
  virtual std::optional<std::string> default_endpoint_id(bool capture) = 0;
};

// The platform's backend; an error is a fatal set-up failure.
common::Result<std::unique_ptr<CaptureBackend>> make_capture_backend(const CaptureOptions& options);

}  // namespace telvo::presentation::audio
