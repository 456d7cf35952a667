// The present-record child's media pieces on this build: the monitor list,
// the recorder, the drawing overlay, the attendees' voices, the presenter
// pipeline, the presenter's windows and the boxes.
#include "client_cli/cli/entry.h"
#include "client_cli/cli/loop_slot.h"
#include "client_cli/cli/media_pipeline.h"
#include "client_cli/cli/media_recorder.h"
#include "client_cli/cli/presentation_roles.h"
#include "client_cli/cli/window_recorder.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/annotate/overlay.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/broadcast/pipeline.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/recorder.h"
#include "presentation/speakers/speakers.h"
#include "presentation/stage/stage.h"
#include "presentation/voice/link.h"

#include <optional>
#include <thread>

namespace telvo::main {

namespace {

namespace p = presentation;
namespace bc = presentation::broadcast;

common::Result<p::recorder::RecorderStatus> run_presenter_windows(p::WindowSetup& w, LoopSlot& slot) {
  auto* recorder = dynamic_cast<presentation_ui::RecorderControl*>(w.recorder.get());
  if (recorder == nullptr) return common::fail(presentation_ui::kToolbarWindowError);
  auto loop = presentation_ui::create_event_loop();
  if (!loop) return std::unexpected(loop.error().context(presentation_ui::kToolbarWindowError));
  slot.attach((*loop)->proxy());
  WindowRecorder windows_recorder(*recorder, w.overlay);
  presentation_ui::PresenterShared shared;
  shared.screen = {w.monitor.x, w.monitor.y, w.monitor.width, w.monitor.height};
  shared.broadcast = w.broadcast;
  shared.recording = w.records_from_start;
  shared.recorder = &windows_recorder;
  shared.tool = &windows_recorder.tool;
  shared.clear = &windows_recorder.clear;
  shared.ended = w.ended;
  shared.camera_visible = w.camera_visible.get();
  shared.pending = w.pending;
  shared.on_stop = w.stop_callback;
  auto status = presentation_ui::open_presenter_windows(**loop, shared);
  // A failure after the windows opened leaves the recorder running.
  if (!status) (void)recorder->stop();
  return status;
}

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
  ports.start_voices = []() -> common::Result<std::shared_ptr<const p::Voices>> {
    auto voices = std::make_shared<p::Voices>();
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
    return voices;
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
    if (s.voices) o.voices = s.voices->tap;
    o.fps = s.fps;
    o.system_sound = s.system_audio;
    o.separate_tracks = s.separate_tracks;
    o.draw_cursor = true;
    auto started = p::recorder::start(std::move(o));
    if (!started) return std::unexpected(started.error());
    return std::shared_ptr<p::RecorderControl>(std::make_shared<MediaRecorder>(std::move(*started)));
  };
  ports.start_overlay = [](const p::MonitorRect& m) {
    return std::make_shared<p::annotate::DrawingOverlay>(
        p::annotate::start_overlay({m.x, m.y, m.width, m.height}, false));
  };
  ports.start_pipeline = [state](p::PipelineSetup s) -> common::Result<std::shared_ptr<p::PresenterPipeline>> {
    if (!state->live) return common::fail("The recorder has no live outputs");
    bc::BroadcastInputs in;
    if (s.voices) in.voice = s.voices->inbound;
    in.credentials = std::move(s.secrets.credentials);
    in.presentation_id = std::move(s.secrets.id);
    in.width = s.width;
    in.height = s.height;
    in.fps = s.fps;
    in.sound = s.sound;
    in.pictures = std::move(state->live->pictures);
    in.sound_blocks = std::move(state->live->sound);
    in.paused = state->live->link.paused;
    in.events = std::move(s.events);
    state->live.reset();
    auto started = bc::start_broadcast(std::move(in));
    if (!started) return std::unexpected(started.error());
    return std::shared_ptr<p::PresenterPipeline>(std::make_shared<MediaPipeline>(std::move(*started)));
  };
  auto slot = std::make_shared<LoopSlot>();
  ports.run_windows = [slot](p::WindowSetup& w) { return run_presenter_windows(w, *slot); };
  ports.post_ui = [slot](nlohmann::json state) { slot->post(std::move(state)); };
  // Boxes asked for by side threads ("Presentation stopped") are shown by
  // the window thread's main loop, never from the side thread.
  ports.message_box = [main_thread = std::this_thread::get_id()](p::BoxIcon icon, const std::string& title,
                                                                  const std::string& text) {
    const bool warning = icon == p::BoxIcon::Warning;
    if (std::this_thread::get_id() != main_thread) {
      post_box(warning, title, text);
      return;
    }
    show_posted_boxes();
    if (warning) {
      show_warning_box(title, text);
    } else {
      show_error_box(title, text);
    }
  };
  ports.reveal_file = [](const std::filesystem::path& path) { (void)launcher::reveal_file(path); };
  return ports;
}

}  // namespace telvo::main
