// The present-record child: records a screen to MP4 or, with a broadcast,
// presents it live and may record it too. The media pieces come in through
// RecordPorts, so the child's order of start and shutdown, its lines and
// its boxes hold whatever recorder, pipeline and windows are plugged in.
//
//   RecordPorts ports = ...;                 // the real media pieces
//   auto done = run_record(options, ports, RecordIo{0, 1});
//   // error: "Error: ..." on standard error and exit status 1
//
// Every failure after the recorder has started stops it (so its file is
// finished), shows the box where a display exists, prints the failure
// status line and ends the role with the error.
#pragma once

#include "client_cli/presentation/child_threads.h"
#include "client_cli/presentation/lines.h"
#include "common/channel.h"
#include "common/error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvo::presentation::annotate {
class DrawingOverlay;
}
namespace telvo::presentation::audio {
class SourceBuffer;
}
namespace telvo::presentation::voice {
struct VoiceFrame;
}

namespace telvo::presentation {

// The parsed options of the role.
struct PresentRecord {
  std::optional<std::filesystem::path> output;
  bool broadcast = false;
  std::uint64_t screen = 0;
  std::uint32_t fps = 15;
  bool system_audio = true;
  std::string mic = "default";
  bool separate_tracks = false;
  std::optional<std::string> camera;
  std::string camera_corner = "bottom-right";
  std::optional<std::filesystem::path> record_dir;
};

struct MonitorRect {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// The microphone choice: none ("off"), the default one, or a device id.
struct MicChoice {
  enum class Kind { None, Default, Device } kind = Kind::Default;
  std::string device;
  friend bool operator==(const MicChoice&, const MicChoice&) = default;
};

MicChoice resolve_microphone(std::string_view mic);
// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right (any other text).
int resolve_camera_corner(std::string_view corner);
// The monitor that `screen` names; past the list, the first one.
std::optional<MonitorRect> choose_monitor(const std::vector<MonitorRect>& monitors, std::uint64_t screen);
// "start the presentation" or "record the presentation".
std::string failure_wording(bool broadcast);

// The attendees' voices of a broadcast: the presenter session hands the
// relayed voice frames in through `inbound`; the voice decoder leaves what
// it decodes in `tap` too, which the recorder mixes into the file.
struct Voices {
  common::Sender<voice::VoiceFrame> inbound;
  std::shared_ptr<audio::SourceBuffer> tap;
};

// What the recorder is started with.
struct RecorderSetup {
  bool live = false;  // pictures and sound also go to the presenter pipeline
  std::optional<std::filesystem::path> output;
  std::optional<std::string> camera;
  int camera_corner = 3;
  std::shared_ptr<std::atomic<bool>> camera_visible;  // with a camera only
  MicChoice microphone;
  bool system_audio = true;
  bool separate_tracks = false;
  std::uint32_t fps = 15;
  MonitorRect monitor;
  std::shared_ptr<const Voices> voices;  // the attendees' voices to mix in (broadcast)
};

class RecorderControl {
public:
  virtual ~RecorderControl() = default;
  virtual recorder::RecorderStatus status() = 0;
  // Stops and joins every worker; the final status. Later calls give the
  // same status again.
  virtual recorder::RecorderStatus stop() = 0;
};

class PresenterPipeline {
public:
  virtual ~PresenterPipeline() = default;
  // Hands a command to the presenter session.
  virtual void send(const broadcast::PresenterCommand& command) = 0;
  // Stops the session and the encoders and joins their threads.
  virtual void stop() = 0;
};

struct PipelineSetup {
  ChildSecrets secrets;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 15;
  bool sound = false;
  std::shared_ptr<RecorderControl> recorder;  // its live outputs feed the pipeline
  std::shared_ptr<const Voices> voices;
  common::Sender<broadcast::PresenterEvent> events;
};

struct WindowSetup {
  std::shared_ptr<RecorderControl> recorder;
  MonitorRect monitor;
  std::function<void()> stop_callback;  // broadcast only
  std::shared_ptr<std::atomic<bool>> camera_visible;
  PendingRecording* pending = nullptr;
  std::atomic<bool>* ended = nullptr;
  std::shared_ptr<annotate::DrawingOverlay> overlay;
  bool broadcast = false;
  bool records_from_start = false;
};

enum class BoxIcon { Error, Warning };

struct RecordPorts {
  std::function<std::vector<MonitorRect>()> monitors;
  // The camera's visible flag, true at first; none: a flag of the child's.
  std::function<std::shared_ptr<std::atomic<bool>>()> camera_flag;
  // The voice decoder and player of a broadcast; the voices are what the
  // pipeline and the recorder share.
  std::function<common::Result<std::shared_ptr<const Voices>>()> start_voices;
  std::function<common::Result<std::shared_ptr<RecorderControl>>(const RecorderSetup&)> start_recorder;
  // Releasing the handle stops the overlay and joins its thread.
  std::function<std::shared_ptr<annotate::DrawingOverlay>(const MonitorRect&)> start_overlay;
  std::function<common::Result<std::shared_ptr<PresenterPipeline>>(PipelineSetup)> start_pipeline;
  // Opens the control windows and runs their loop on this thread until the
  // recorder has stopped; its final status.
  std::function<common::Result<recorder::RecorderStatus>(WindowSetup&)> run_windows;
  // A message box with one OK button; returns once it is closed (at once
  // without a display).
  std::function<void(BoxIcon, const std::string& title, const std::string& text)> message_box;
  // Shows the file in the file manager, without waiting.
  std::function<void(const std::filesystem::path&)> reveal_file;
  // Posts the launcher's UI state to the window loop.
  std::function<void(nlohmann::json)> post_ui;
  // How long the session has to send the end before its pipeline stops.
  std::chrono::milliseconds end_grace{500};
};

struct RecordIo {
  int in_fd = 0;
  int out_fd = 1;
};

// Shows the start failure box, prints the failure status line and gives
// the message as the error.
common::Error report_start_failure(const RecordPorts& ports, int out_fd, std::string_view wording,
                                   const std::string& message);

common::Result<void> run_record(const PresentRecord& options, const RecordPorts& ports, RecordIo io = {});

}  // namespace telvo::presentation
