/*
 * Runs a recording or broadcasting child from its first input line to its final status line.
 * run_record reads the secrets when broadcasting, picks a monitor, starts the recorder and then
 * the pipeline with its side threads, and hands control to the window loop until that returns. The
 * detached threads share one SharedState, whose `ended` flag is raised before the teardown.
 * Platform work goes through RecordPorts, and several of those ports may be unset.
 */
#include "client_cli/presentation/record_child.h"

#include <system_error>
#include <thread>

namespace telvo::presentation {

namespace {

using common::Result;

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// What the side threads share with the main thread; they keep it alive
// for as long as they run, which may be past the role's return.
struct SharedState {
  explicit SharedState(int in_fd) : input(in_fd) {}
  LineReader input;
  std::mutex input_lock;
  std::atomic<bool> ended{false};
  std::unique_ptr<PendingRecording> pending;
};

void box(const RecordPorts& ports, BoxIcon icon, const std::string& title, const std::string& text) {
  if (ports.message_box) ports.message_box(icon, title, text);
}

// Sends the end to the session and gives it time to leave; stops the
// pipeline when nothing else holds it.
void end_broadcast(std::shared_ptr<PresenterPipeline>& pipeline, const RecordPorts& ports) {
  // A null pipeline is accepted, so the failure path can call this before a pipeline exists.
  if (!pipeline) return;
  pipeline->send(broadcast::End{});
  std::this_thread::sleep_for(ports.end_grace);
  // The command reader's sink keeps a reference of its own while that thread runs; the pipeline is
  // then left running and just this reference is dropped.
  if (pipeline.use_count() == 1) pipeline->stop();
  pipeline.reset();
}

// Uses the error-code form, so a path that cannot be examined counts as missing and does not
// throw.
bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

// "off" and "default" are reserved words; any other text, even an empty one, is passed on as a
// device name without a check.
MicChoice resolve_microphone(std::string_view mic) {
  if (mic == "off") return {MicChoice::Kind::None, ""};
  if (mic == "default") return {MicChoice::Kind::Default, ""};
  return {MicChoice::Kind::Device, std::string(mic)};
}

int resolve_camera_corner(std::string_view corner) {
  if (corner == "top-left") return 0;
  if (corner == "top-right") return 1;
  if (corner == "bottom-left") return 2;
  // Bottom right, and also the answer for any text not listed above.
  return 3;
}

std::optional<MonitorRect> choose_monitor(const std::vector<MonitorRect>& monitors, std::uint64_t screen) {
  if (monitors.empty()) return std::nullopt;
  // A number past the end falls back to the first monitor: with two monitors, screen 5 gives
  // monitors[0].
  return screen < monitors.size() ? monitors[screen] : monitors.front();
}

std::string failure_wording(bool broadcast) { return broadcast ? "start the presentation" : "record the presentation"; }

// Tells the user by a box and the launcher by a status line, then returns the error for the caller
// to pass on.
common::Error report_start_failure(const RecordPorts& ports, int out_fd, std::string_view wording,
                                   const std::string& message) {
  box(ports, BoxIcon::Error, "Cannot " + std::string(wording), message);
  if (auto line = failure_status_line(message)) (void)print_line(out_fd, *line);
  return common::Error(message);
}

Result<void> run_record(const PresentRecord& options, const RecordPorts& ports, RecordIo io) {
  const std::string wording = failure_wording(options.broadcast);
  auto shared = std::make_shared<SharedState>(io.in_fd);
  auto fail = [&](const std::string& message) {
    return std::unexpected(report_start_failure(ports, io.out_fd, wording, message));
  };

  // The main thread holds standard input until the command reader may read.
  std::unique_lock input_hold(shared->input_lock);
  std::optional<ChildSecrets> secrets;
  if (options.broadcast) {
    auto read = read_child_secrets(shared->input);
    if (!read) {
      // The text must stay equal to the one read_child_secrets uses. A failed read has another
      // text and is returned without a box or a status line.
      if (read.error().message() == "Missing presentation details") return fail(read.error().message());
      return std::unexpected(read.error());
    }
    secrets = std::move(*read);
  }

  const auto monitor = choose_monitor(ports.monitors ? ports.monitors() : std::vector<MonitorRect>{}, options.screen);
  if (!monitor) return fail("No screen is available to record.");

  RecorderSetup setup;
  setup.live = options.broadcast;
  setup.output = options.output;
  setup.camera = options.camera;
  setup.camera_corner = resolve_camera_corner(options.camera_corner);
  if (options.camera) {
    // Shared between the recorder setup, the windows and the side threads, so that all of them see
    // one visibility; without a port it starts as shown.
    setup.camera_visible = ports.camera_flag ? ports.camera_flag() : std::make_shared<std::atomic<bool>>(true);
  }
  setup.microphone = resolve_microphone(options.mic);
  setup.system_audio = options.system_audio;
  setup.separate_tracks = options.separate_tracks;
  setup.fps = options.fps;
  setup.monitor = *monitor;
  const bool sound = setup.microphone.kind != MicChoice::Kind::None || options.system_audio;

  // Comes before the recorder because the voices are part of its setup; the pipeline gets the same
  // object later.
  if (options.broadcast && ports.start_voices) {
    auto voices = ports.start_voices();
    if (!voices) return fail(voices.error().chain_text());
    setup.voices = std::move(*voices);
  }

  auto started = ports.start_recorder(setup);
  if (!started) return fail(started.error().chain_text());
  std::shared_ptr<RecorderControl> recorder = std::move(*started);
  auto overlay = ports.start_overlay ? ports.start_overlay(*monitor) : nullptr;

  // From here on a failure stops the recorder first, so that its file is
  // finished and playable.
  auto fail_started = [&](std::shared_ptr<PresenterPipeline>& pipeline, const common::Error& error) {
    shared->ended.store(true);
    overlay.reset();
    end_broadcast(pipeline, ports);
    (void)recorder->stop();
    return fail(error.chain_text());
  };

  // A recording on demand makes sense only for a broadcast that has a folder but no output file
  // from the start.
  if (options.broadcast && !options.output && options.record_dir) {
    shared->pending = std::make_unique<PendingRecording>(*options.record_dir);
    std::thread([shared, fd = io.out_fd] { report_recording_start(*shared->pending, shared->ended, fd); }).detach();
  }

  std::shared_ptr<PresenterPipeline> pipeline;
  if (options.broadcast) {
    auto [events_tx, events_rx] = make_presenter_event_queue();
    // The pipeline is given the frame size the recorder reports, not the monitor's.
    const recorder::RecorderStatus first = recorder->status();
    auto made = ports.start_pipeline(PipelineSetup{*secrets, first.width, first.height, options.fps, sound, recorder,
                                                   setup.voices, std::move(events_tx)});
    // `pipeline` is still null here, so fail_started skips the broadcast's end and its waiting
    // time.
    if (!made) return fail_started(pipeline, made.error());
    pipeline = std::move(*made);

    // Captures the ports by copy: the detached thread may outlive this call and the caller's
    // reference.
    auto stopped = [ports](std::string message) {
      box(ports, BoxIcon::Error, "Presentation stopped", message);
    };
    std::thread([shared, rx = std::move(events_rx), fd = io.out_fd, stopped]() mutable {
      write_presenter_events(rx, shared->ended, fd, stopped);
    }).detach();
    if (setup.camera_visible) {
      std::thread([shared, visible = setup.camera_visible, fd = io.out_fd] {
        report_camera_visibility(*visible, shared->ended, fd);
      }).detach();
    }
    PresenterCommandSinks sinks;
    sinks.post_ui = ports.post_ui;
    // The sinks hold raw pointers. The reader thread's captures of `shared` and `visible` keep the
    // targets alive, so `visible` must stay captured although the body does not use it.
    sinks.pending = shared->pending.get();
    sinks.camera_visible = setup.camera_visible.get();
    sinks.send = [pipeline](const broadcast::PresenterCommand& c) { pipeline->send(c); };
    std::thread([shared, sinks = std::move(sinks), visible = setup.camera_visible] {
      read_presenter_commands(shared->input, shared->input_lock, sinks);
    }).detach();
  }
  // Earlier returns release the lock through its destructor, which runs before `shared` is
  // dropped.
  input_hold.unlock();

  WindowSetup windows;
  windows.recorder = recorder;
  windows.monitor = *monitor;
  if (pipeline) {
    // A weak reference, so that the windows do not raise the use count that end_broadcast checks
    // before it stops the pipeline.
    windows.stop_callback = [weak = std::weak_ptr<PresenterPipeline>(pipeline)] {
      if (auto p = weak.lock()) p->send(broadcast::End{});
    };
  }
  windows.camera_visible = setup.camera_visible;
  windows.pending = shared->pending.get();
  windows.ended = &shared->ended;
  windows.overlay = overlay;
  windows.broadcast = options.broadcast;
  windows.records_from_start = options.output.has_value();
  overlay.reset();  // the windows hold it now
  auto final_status = ports.run_windows ? ports.run_windows(windows)
                                       : common::Result<recorder::RecorderStatus>(std::unexpected(common::Error(
                                             "The presenter controls are not available in this build")));
  // Taken back so that both the failure path and the normal end drop the overlay before the
  // broadcast is ended.
  overlay = std::move(windows.overlay);
  windows.stop_callback = nullptr;
  if (!final_status) return fail_started(pipeline, final_status.error());

  shared->ended.store(true);
  overlay.reset();
  end_broadcast(pipeline, ports);

  if (auto line = recorder_status_line(*final_status)) (void)print_line(io.out_fd, *line);
  if (const std::string path = final_status->path.value_or(""); !path.empty()) {
    // A recorder error at this stage does not fail the call: it is in the status line, and the box
    // appears when there is a path to name.
    if (final_status->error) {
      box(ports, BoxIcon::Warning, "Recording stopped",
          *final_status->error + "\n\nThe part recorded so far is saved in " + path + ".");
    }
    if (file_exists(path) && ports.reveal_file) ports.reveal_file(path);
  }
  return {};
}

}  // namespace telvo::presentation
