// The recorder's vocabulary: what it is started with, what it hands to the
// live presentation pipeline, the commands it takes and the status it
// reports.
#pragma once

#include "common/channel.h"
#include "presentation/audio/source.h"
#include "presentation/camera/placement.h"
#include "presentation/stage/stage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::camera {
struct CameraWindowFlags;
}
namespace telvo::presentation::audio {
class SourceBuffer;
}

namespace telvo::presentation::recorder {

// BGRA pixels of the stage, top row first, 4 bytes a pixel; shared by the
// file writer and the broadcast, read-only once grabbed.
using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

// A picture for the broadcast: stride = width x 4; time in 100 ns on the
// recording clock (pauses left out).
struct BroadcastVideo {
  Pixels pixels;
  std::size_t stride = 0;
  std::int64_t time = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Sound for the broadcast: 16-bit little-endian stereo PCM at 48 kHz and
// the time of its first frame in 100 ns.
struct BroadcastAudio {
  std::vector<std::uint8_t> pcm;
  std::int64_t time = 0;
};

// The presenter pipeline's queues: 2 pictures and 100 sound blocks.
inline constexpr std::size_t kBroadcastVideoQueue = 2;
inline constexpr std::size_t kBroadcastAudioQueue = 100;

// What the presenter pipeline hands over when the presentation is
// broadcast. The recorder only offers items (never waits) and releases both
// senders when it stops, which ends the pipeline's encoders.
struct BroadcastLink {
  common::Sender<BroadcastVideo> video;
  common::Sender<BroadcastAudio> audio;
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
};

// The presenter's camera in a corner of the stage. `window` holds the show
// flag that the presentation windows set; the recorder uses its stop flag
// and problem slot for the window it starts.
struct CameraOptions {
  std::string choice = "default";
  std::shared_ptr<camera::CameraWindowFlags> window;
  camera::Corner corner = camera::Corner::BottomRight;
};

enum class MicrophoneMode : std::uint8_t { Off, Default, Device };

struct MicrophoneChoice {
  MicrophoneMode mode = MicrophoneMode::Off;
  // The capture device's id, for MicrophoneMode::Device.
  std::string device_id;
};

// Codes as the presentation windows send them.
enum class RecorderCommandCode : std::uint8_t {
  Pause = 0,
  Resume = 1,
  Stop = 2,
  MuteSystemAudio = 3,
  MuteMicrophone = 4,
};

struct RecorderCommand {
  RecorderCommandCode code = RecorderCommandCode::Pause;
  // The mute commands' flag.
  bool value = false;
};

using AudioSourceStatus = audio::AudioSourceStatus;

inline constexpr const char* kStateRecording = "recording";
inline constexpr const char* kStatePaused = "paused";
inline constexpr const char* kStateFinishing = "finishing";
inline constexpr const char* kStateFinished = "finished";
inline constexpr const char* kStateFailed = "failed";

struct RecorderStatus {
  std::string state;
  std::optional<std::string> path;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::optional<AudioSourceStatus> system_audio;
  std::optional<AudioSourceStatus> microphone;
  std::uint64_t dropped_frames = 0;
  std::optional<std::string> error;
  std::optional<std::string> camera_problem;
  friend bool operator==(const RecorderStatus&, const RecorderStatus&) = default;
};

}  // namespace telvo::presentation::recorder
