// The present-record child's media pieces on this build: the monitor list,
// the recorder, the drawing overlay, the attendees' voices, the presenter
// pipeline with its records carried across, the presenter's windows and
// the boxes.
#include "client_cli/cli/entry.h"
#include "client_cli/cli/presentation_roles.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/presentation/broadcast_bridge.h"
#include "client_cli/presentation_ui/windows.h"
#include "presentation/annotate/canvas.h"
#include "presentation/annotate/overlay.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/broadcast/pipeline.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/recorder.h"
#include "presentation/speakers/speakers.h"
#include "presentation/stage/stage.h"
#include "presentation/voice/link.h"

#include <mutex>
#include <optional>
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

// The recorder as the child and as its windows use it.
class MediaRecorder final : public p::RecorderControl, public presentation_ui::RecorderControl {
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
  void control(int code, bool value) override {
    if (code < 0 || code > 4) return;
    std::lock_guard lock(mutex);
    p::recorder::control(recorder, {static_cast<p::recorder::RecorderCommandCode>(code), value});
  }
  bool is_stopping() override {
    std::lock_guard lock(mutex);
    return p::recorder::is_stopping(recorder);
  }
  common::Result<void> start_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    return p::recorder::start_file(recorder, path);
  }
  std::mutex mutex;
  p::recorder::Recorder recorder;
};

// The windows' recorder on the window thread. Each status refresh also
// carries what the windows and the child share across: a recording that
// the launcher asked for goes to the windows' slot and its outcome back to
// the child's reporter, and the tool and the clear go to the overlay.
class WindowRecorder final : public presentation_ui::RecorderControl {
public:
  WindowRecorder(presentation_ui::RecorderControl& inner, p::PendingRecording* pending,
                 std::shared_ptr<p::annotate::DrawingOverlay> overlay)
      : inner_(inner), child_pending_(pending), overlay_(std::move(overlay)) {
    if (pending) pending_.next_path = [pending] { return pending->next_path(); };
  }
  p::RecorderStatus status() override {
    carry();
    return inner_.status();
  }
  void control(int code, bool value) override { inner_.control(code, value); }
  bool is_stopping() override { return inner_.is_stopping(); }
  p::RecorderStatus stop() override { return inner_.stop(); }
  common::Result<void> start_file(const std::filesystem::path& path) override { return inner_.start_file(path); }

  presentation_ui::PendingRecording* pending() { return child_pending_ ? &pending_ : nullptr; }
  std::atomic<std::uint8_t> tool{0};
  std::atomic<bool> clear{false};

private:
  void carry() {
    if (child_pending_) {
      if (child_pending_->start_requested.exchange(false)) pending_.start_requested.store(true);
      std::lock_guard lock(pending_.mutex);
      if (pending_.result) {
        if (*pending_.result) {
          child_pending_->store(p::PendingRecording::Started{**pending_.result});
        } else {
          child_pending_->store(p::PendingRecording::Failed{pending_.result->error()});
        }
        pending_.result.reset();
      }
    }
    if (!overlay_) return;
    const std::uint8_t t = tool.load();
    if (t != applied_tool_) {
      applied_tool_ = t;
      overlay_->set_tool(p::annotate::tool_from_value(t));
    }
    if (clear.exchange(false)) overlay_->clear();
  }

  presentation_ui::RecorderControl& inner_;
  p::PendingRecording* child_pending_;
  presentation_ui::PendingRecording pending_;
  std::shared_ptr<p::annotate::DrawingOverlay> overlay_;
  std::uint8_t applied_tool_ = 0;
};

// The window loop, once it exists, for the launcher's UI state lines that
// the command reader hands over. The launcher writes its line once right
// after the start and then only when its view changes, so the newest state
// that comes before the loop exists is kept and handed over when it does.
struct LoopSlot {
  std::mutex mutex;
  presentation_ui::EventLoopProxy proxy;
  std::optional<nlohmann::json> early;

  void post(nlohmann::json state) {
    std::lock_guard lock(mutex);
    if (!proxy.shared) {
      early = std::move(state);
      return;
    }
    (void)proxy.send(presentation_ui::AppStateEvent{std::move(state)});
  }
  void attach(presentation_ui::EventLoopProxy loop) {
    std::lock_guard lock(mutex);
    proxy = std::move(loop);
    if (early) (void)proxy.send(presentation_ui::AppStateEvent{std::move(*early)});
    early.reset();
  }
};

common::Result<p::RecorderStatus> run_presenter_windows(p::WindowSetup& w, LoopSlot& slot) {
  auto* recorder = dynamic_cast<presentation_ui::RecorderControl*>(w.recorder.get());
  if (recorder == nullptr) return common::fail(presentation_ui::kToolbarWindowError);
  auto loop = presentation_ui::create_event_loop();
  if (!loop) return std::unexpected(loop.error().context(presentation_ui::kToolbarWindowError));
  slot.attach((*loop)->proxy());
  WindowRecorder windows_recorder(*recorder, w.pending, w.overlay);
  presentation_ui::PresenterShared shared;
  shared.screen = {w.monitor.x, w.monitor.y, w.monitor.width, w.monitor.height};
  shared.broadcast = w.broadcast;
  shared.recording = w.records_from_start;
  shared.recorder = &windows_recorder;
  shared.tool = &windows_recorder.tool;
  shared.clear = &windows_recorder.clear;
  shared.ended = w.ended;
  shared.camera_visible = w.camera_visible.get();
  shared.pending = windows_recorder.pending();
  shared.on_stop = w.stop_callback;
  auto status = presentation_ui::open_presenter_windows(**loop, shared);
  // A failure after the windows opened leaves the recorder running.
  if (!status) (void)recorder->stop();
  return status;
}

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
    auto [events_tx, events_rx] = common::make_channel<bc::PresenterEvent>(bc::kUnbounded);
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
