// The present-record child's media pieces on this build: the monitor list,
// the recorder, the drawing overlay, the attendees' voices, the presenter
// pipeline with its records carried across, and the boxes.
#include "client_cli/cli/entry.h"
#include "client_cli/cli/presentation_roles.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/presentation/broadcast_bridge.h"
#include "presentation/annotate/overlay.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/broadcast/pipeline.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/recorder.h"
#include "presentation/speakers/speakers.h"
#include "presentation/stage/stage.h"
#include "presentation/voice/link.h"

#include <mutex>
#include <thread>

namespace telvo::main {

namespace {

namespace p = presentation;
namespace bc = presentation::broadcast;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

p::RecorderStatus line_status(const p::recorder::RecorderStatus& s) {
  p::RecorderStatus out;
  out.state = s.state;
  out.path = s.path.value_or("");
  out.elapsed_ms = s.elapsed_ms;
  out.width = s.width;
  out.height = s.height;
  out.fps = s.fps;
  const auto source = [](const std::optional<p::audio::AudioSourceStatus>& a) -> std::optional<p::AudioSourceStatus> {
    if (!a) return std::nullopt;
    return p::AudioSourceStatus{a->device, a->connected, a->muted, a->level, a->problem};
  };
  out.system_audio = source(s.system_audio);
  out.microphone = source(s.microphone);
  out.dropped_frames = s.dropped_frames;
  out.error = s.error;
  out.camera_problem = s.camera_problem;
  return out;
}

class MediaRecorder final : public p::RecorderControl {
public:
  explicit MediaRecorder(p::recorder::Recorder r) : recorder(std::move(r)) {}
  p::RecorderStatus status() override {
    std::lock_guard lock(mutex);
    return line_status(p::recorder::status(recorder));
  }
  p::RecorderStatus stop() override {
    std::lock_guard lock(mutex);
    return line_status(p::recorder::stop(recorder));
  }
  std::mutex mutex;
  p::recorder::Recorder recorder;
};

// The voice threads' shared parts: the session hands relayed voices in,
// the recorder mixes them into the file.
struct Voices {
  common::Sender<p::voice::VoiceFrame> inbound;
  std::shared_ptr<p::audio::SourceBuffer> tap;
};

class MediaPipeline final : public p::PresenterPipeline {
public:
  MediaPipeline(bc::BroadcastHandle h, std::thread events)
      : handle(std::make_unique<bc::BroadcastHandle>(std::move(h))), event_bridge(std::move(events)) {}
  ~MediaPipeline() override {
    if (event_bridge.joinable()) event_bridge.detach();
  }
  void send(const p::PresenterCommand& command) override {
    std::lock_guard lock(mutex);
    if (handle) (void)handle->send(p::to_broadcast_command(command));
  }
  void stop() override {
    std::unique_ptr<bc::BroadcastHandle> h;
    {
      std::lock_guard lock(mutex);
      h = std::move(handle);
    }
    if (h) bc::stop_broadcast(std::move(*h));
    if (event_bridge.joinable()) event_bridge.join();
  }
  std::mutex mutex;
  std::unique_ptr<bc::BroadcastHandle> handle;
  std::thread event_bridge;
};

// What the ports share: the live channels between the recorder and the
// pipeline, and the camera window's flags.
struct PortState {
  std::optional<bc::LiveChannels> live;
  std::shared_ptr<p::camera::CameraWindowFlags> camera;
};

}  // namespace

p::RecordPorts media_record_ports() {
  auto state = std::make_shared<PortState>();
  p::RecordPorts ports;
  ports.monitors = [] {
    std::vector<p::MonitorRect> out;
    for (const auto& m : p::stage::list_monitors()) out.push_back({m.x, m.y, m.width, m.height});
    return out;
  };
  ports.camera_flag = [state] {
    state->camera = std::make_shared<p::camera::CameraWindowFlags>();
    state->camera->show.store(true);
    return std::shared_ptr<std::atomic<bool>>(state->camera, &state->camera->show);
  };
  ports.start_voices = []() -> common::Result<std::shared_ptr<void>> {
    auto voices = std::make_shared<Voices>();
    voices->tap = std::make_shared<p::audio::SourceBuffer>();
    auto speakers = std::make_shared<p::speakers::Speakers>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [frames_tx, frames_rx] = common::make_channel<p::voice::VoiceFrame>(bc::kVoiceChannelSize);
    voices->inbound = std::move(frames_tx);
    auto decoder = p::voice::spawn_decoder(std::move(frames_rx), speakers, voices->tap, stop);
    if (!decoder) return std::unexpected(decoder.error());
    decoder->detach();
    auto player = p::voice::spawn_player(speakers, stop);
    if (!player) return std::unexpected(player.error());
    player->detach();
    return std::shared_ptr<void>(voices);
  };
  ports.start_recorder = [state](const p::RecorderSetup& s) -> common::Result<std::shared_ptr<p::RecorderControl>> {
    p::recorder::RecorderOptions o;
    if (s.live) {
      state->live = bc::make_live_channels();
      o.broadcast = state->live->link;
      // Only the recorder holds the senders: its stop closes the channels,
      // which ends the encoders.
      state->live->link.video = {};
      state->live->link.audio = {};
    }
    o.output = s.output;
    if (s.camera) {
      o.camera = p::recorder::CameraOptions{*s.camera, state->camera, static_cast<p::camera::Corner>(s.camera_corner)};
    }
    using Mode = p::recorder::MicrophoneMode;
    o.microphone.mode = s.microphone.kind == p::MicChoice::Kind::None      ? Mode::Off
                        : s.microphone.kind == p::MicChoice::Kind::Default ? Mode::Default
                                                                           : Mode::Device;
    o.microphone.device_id = s.microphone.device;
    o.stage = {s.monitor.x, s.monitor.y, s.monitor.width, s.monitor.height};
    if (s.voices) o.voices = std::static_pointer_cast<Voices>(s.voices)->tap;
    o.fps = s.fps;
    o.system_sound = s.system_audio;
    o.separate_tracks = s.separate_tracks;
    o.draw_cursor = true;
    auto started = p::recorder::start(std::move(o));
    if (!started) return std::unexpected(started.error());
    return std::shared_ptr<p::RecorderControl>(std::make_shared<MediaRecorder>(std::move(*started)));
  };
  ports.start_overlay = [](const p::MonitorRect& m) -> std::shared_ptr<void> {
    return std::make_shared<p::annotate::DrawingOverlay>(
        p::annotate::start_overlay({m.x, m.y, m.width, m.height}, false));
  };
  ports.start_pipeline = [state](p::PipelineSetup s) -> common::Result<std::shared_ptr<p::PresenterPipeline>> {
    if (!state->live) return common::fail("The recorder has no live outputs");
    auto [events_tx, events_rx] = common::make_channel<bc::PresenterEvent>(bc::kUnbounded);
    bc::BroadcastInputs in;
    if (s.voices) in.voice = std::static_pointer_cast<Voices>(s.voices)->inbound;
    in.credentials = std::move(s.secrets.credentials);
    in.presentation_id = std::move(s.secrets.id);
    in.width = s.width;
    in.height = s.height;
    in.fps = s.fps;
    in.sound = s.sound;
    in.pictures = std::move(state->live->pictures);
    in.sound_blocks = std::move(state->live->sound);
    in.paused = state->live->link.paused;
    in.events = std::move(events_tx);
    state->live.reset();
    auto started = bc::start_broadcast(std::move(in));
    if (!started) return std::unexpected(started.error());
    std::thread bridge([rx = std::move(events_rx), out = std::move(s.events)]() mutable {
      while (auto e = rx.recv()) {
        if (!out.send(p::from_broadcast_event(*e))) break;
      }
    });
    return std::shared_ptr<p::PresenterPipeline>(std::make_shared<MediaPipeline>(std::move(*started), std::move(bridge)));
  };
  ports.message_box = [](p::BoxIcon icon, const std::string& title, const std::string& text) {
    if (icon == p::BoxIcon::Warning) {
      show_warning_box(title, text);
    } else {
      show_error_box(title, text);
    }
  };
  ports.reveal_file = [](const std::filesystem::path& path) { (void)launcher::reveal_file(path); };
  return ports;
}

}  // namespace telvo::main
