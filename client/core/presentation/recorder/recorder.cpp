/*
 * Brings up, steers and takes down the threads of one recording, which all work on one heap-held
 * RecorderState. start() checks the options, probes the frame size, opens the sound sources,
 * starts the clock and then launches the camera, screen and mixer threads, with the file last.
 * While they run, the threads meet in RecorderShared, which holds the stop flag, the clock, the
 * writer channel and the error. stop() ends the producers before it closes what they feed, then
 * stores a final status that later calls to status() and stop() return.
 */
#include "presentation/recorder/recorder.h"

#include "common/thread_name.h"
#include "presentation/audio/source_buffer.h"
#include "presentation/camera/preview.h"
#include "presentation/recorder/state.h"

#include <future>

namespace telvo::presentation::recorder {

namespace {

// Only empty seams are filled, so a test can replace one and keep the rest. free_space is not
// filled here; it goes as given to check_output and run_disk_watch.
void fill_seams(RecorderSeams& seams) {
  if (!seams.now) seams.now = [] { return Clock::now(); };
  if (!seams.open_grab) seams.open_grab = open_stage_grab;
  if (!seams.create_sink) seams.create_sink = create_mp4_sink;
  if (!seams.start_camera_window) seams.start_camera_window = start_camera_window;
}

// stop() joins these threads, so a body must return by itself once the stop flag is set. A failed
// spawn leaves both lists unchanged.
common::Result<void> add_worker(RecorderState& st, const std::string& name, std::function<void()> body) {
  auto thread = common::spawn_named(name, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  st.workers.push_back(std::move(*thread));
  st.worker_names.push_back(name);
  return {};
}

std::optional<AudioSourceStatus> source_status(const std::unique_ptr<audio::AudioSource>& source) {
  if (!source) return std::nullopt;
  return source->status();
}

}  // namespace

Recorder::Recorder(std::unique_ptr<RecorderState> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // The replaced recording is stopped first; destroying its state with threads still joinable
    // would end the program.
    if (state_) stop(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}
Recorder::~Recorder() {
  // A moved-from recorder has no state and nothing to stop.
  if (state_) stop(*this);
}

common::Result<Recorder> start(RecorderOptions options) {
  if (options.output) {
    // Checked before anything is opened, so a refused path costs nothing. start_file checks again
    // because it can also be called on its own later.
    if (auto checked = check_output(*options.output, options.seams.free_space); !checked) {
      return std::unexpected(checked.error());
    }
  }
  if (!options.output && !options.broadcast) return common::fail(kNothingToDo);
  // Must come before the probe below, since calling an empty std::function throws.
  fill_seams(options.seams);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    // This short-lived grab only tells the recording size: a 1921 x 1081 stage gives 1920 x 1080.
    // It closes with the block, and the screen thread opens its own, as a grab belongs to one
    // thread.
    auto probe = options.seams.open_grab(options.stage, false);
    if (!probe) return std::unexpected(probe.error());
    width = (*probe)->width();
    height = (*probe)->height();
  }

  auto state = std::make_unique<RecorderState>();
  // The reference outlives the moves below: only the owning pointer moves, into the recorder and
  // out to the caller, while the state stays where it is. The worker threads capture st by
  // reference and depend on that.
  RecorderState& st = *state;
  st.broadcast = std::move(options.broadcast);
  st.stage = options.stage;
  // run_screen divides by fps, so 0 becomes 1.
  st.fps = options.fps == 0 ? 1 : options.fps;
  st.width = width;
  st.height = height;
  st.draw_cursor = options.draw_cursor;
  st.voices = std::move(options.voices);
  st.seams = std::move(options.seams);
  st.shared = std::make_shared<RecorderShared>(st.seams.now);
  // The cast makes the product a size_t before it can overflow 32 bits; 1920 x 1080 x 4 is
  // 8,294,400 bytes a buffer.
  st.pool = FramePool::create(st.seams.frame_buffers, static_cast<std::size_t>(width) * height * 4);
  // From here on, a failure drops the recorder, which stops and joins
  // whatever was already started.
  Recorder recorder(std::move(state));

  if (options.system_sound) {
    st.system_kind = st.broadcast ? audio::AudioSourceKind::SystemAudioExceptThisApp
                                  : audio::AudioSourceKind::SystemAudio;
    auto source = audio::AudioSource::start(st.system_kind, std::nullopt);
    if (!source) return std::unexpected(source.error());
    st.system_audio = std::move(*source);
  }
  if (options.microphone.mode != MicrophoneMode::Off) {
    std::optional<std::string> id;
    if (options.microphone.mode == MicrophoneMode::Device) id = options.microphone.device_id;
    auto source = audio::AudioSource::start(audio::AudioSourceKind::Microphone, id);
    if (!source) return std::unexpected(source.error());
    st.microphone = std::move(*source);
  }
  // Counted once both sources are up, as it depends on which exist. With 0 no mixer thread is
  // started, and only with 3 does the mixer write each source alone.
  st.audio_tracks = audio_track_count(options.separate_tracks, st.system_audio != nullptr,
                                      st.microphone != nullptr, st.voices != nullptr);
  // Time zero is set after the sources have opened, so their start-up is not counted, and before
  // any thread that reads the clock.
  st.shared->clock.start();

  if (options.camera) {
    CameraOptions camera = *options.camera;
    if (!camera.window) camera.window = std::make_shared<camera::CameraWindowFlags>();
    // The flags may be the caller's own, with stop still set from an earlier run, so they are
    // cleared before the window starts.
    camera.window->stop.store(false);
    st.camera_flags = camera.window;
    st.shared->camera = camera.window;
    // Uses the probed size, not the requested one, so that the window's area matches the recorded
    // picture.
    stage::StageRect even{st.stage.x, st.stage.y, st.width, st.height};
    auto thread = st.seams.start_camera_window(camera, even);
    if (!thread) return std::unexpected(thread.error());
    st.camera_window = std::move(*thread);
  }
  if (auto started = add_worker(st, "screen", [&st] { run_screen(st); }); !started) {
    return std::unexpected(started.error());
  }
  if (st.audio_tracks != 0) {
    if (auto started = add_worker(st, "mixer", [&st] { run_mixer(st); }); !started) {
      return std::unexpected(started.error());
    }
  }
  if (options.output) {
    if (auto file = start_file(recorder, *options.output); !file) return std::unexpected(file.error());
  }
  return recorder;
}

common::Result<void> start_file(Recorder& recorder, const std::filesystem::path& path) {
  RecorderState& st = RecorderState::of(recorder);
  // A thread that has ended but was not joined is still joinable, so this refuses a second file
  // even after the first writer has quit.
  if (st.writer.joinable()) return common::fail(kAlreadyRecording);
  if (auto checked = check_output(path, st.seams.free_space); !checked) return checked;

  mp4::Mp4Options options{.path = path.string(),
                          .audio_tracks = st.audio_tracks,
                          .width = st.width,
                          .height = st.height,
                          .fps = st.fps,
                          .bitrate = video_bitrate(st.fps, st.width, st.height)};
  auto channel = std::make_shared<WriterChannel>(st.seams.writer_queue);
  auto outcome = std::make_shared<WriterOutcome>();
  WriterStart start{.shared = st.shared,
                    .channel = channel,
                    .options = options,
                    .origin = st.shared->clock.elapsed_ticks(),
                    .max_sound_gap = st.seams.max_sound_gap,
                    .create_sink = st.seams.create_sink,
                    .outcome = outcome};
  auto promise = std::make_shared<std::promise<common::Result<void>>>();
  std::future<common::Result<void>> reply = promise->get_future();
  // The promise is moved into the thread and no copy stays here. If run_writer ends without
  // reporting, the promise dies unset and reply.get() throws instead of waiting forever.
  auto thread = common::spawn_named("mp4-writer", [start = std::move(start), promise = std::move(promise)]() mutable {
    run_writer(std::move(start), [promise = std::move(promise)](common::Result<void> r) mutable {
      promise->set_value(std::move(r));
      promise.reset();
    });
  });
  if (!thread) return std::unexpected(thread.error());

  common::Result<void> created;
  try {
    // Waits for the writer's report, so a file that cannot be created fails here, before any frame
    // is queued for it.
    created = reply.get();
  } catch (const std::future_error&) {
    thread->join();
    return common::fail(kWriterStopped);
  }
  if (!created) {
    thread->join();
    return created;
  }
  // Zeroed before the channel is published: the screen thread may send as soon as it sees the
  // writer, and a later reset would wipe out its count.
  st.shared->writer_queue_depth.store(0);
  st.shared->set_writer(channel);
  st.writer = std::move(*thread);
  st.writer_outcome = outcome;
  st.path = path;
  std::filesystem::path folder = path.parent_path();
  // A bare name such as talk.mp4 has an empty parent path and lies in the current folder.
  if (folder.empty()) folder = ".";
  return add_worker(st, "disk-watch", [shared = st.shared, space = st.seams.free_space, folder] {
    run_disk_watch(shared, space, folder);
  });
}

void control(Recorder& recorder, RecorderCommand command) {
  RecorderState& st = RecorderState::of(recorder);
  switch (command.code) {
    case RecorderCommandCode::Pause:
      // The screen and mixer threads keep running in a pause; they see the paused clock in each
      // pass and send nothing on.
      st.shared->clock.pause();
      if (st.broadcast && st.broadcast->paused) st.broadcast->paused->store(true);
      break;
    case RecorderCommandCode::Resume:
      st.shared->clock.resume();
      if (st.broadcast && st.broadcast->paused) st.broadcast->paused->store(false);
      break;
    case RecorderCommandCode::Stop:
      // Only raises the flag and returns at once. Joining the threads and ending the file still
      // takes a call to stop() or dropping the recorder.
      st.shared->stop.store(true);
      break;
    case RecorderCommandCode::MuteSystemAudio:
      if (st.system_audio) st.system_audio->set_muted(command.value);
      break;
    case RecorderCommandCode::MuteMicrophone:
      if (st.microphone) st.microphone->set_muted(command.value);
      break;
  }
}

RecorderStatus status(Recorder& recorder) {
  RecorderState& st = RecorderState::of(recorder);
  if (st.final_status) return *st.final_status;
  RecorderShared& sh = *st.shared;
  RecorderStatus s;
  // Stop outranks pause, so a paused recorder that was told to stop reports finishing.
  s.state = sh.stop.load() ? kStateFinishing : sh.clock.paused() ? kStatePaused : kStateRecording;
  if (st.path) s.path = st.path->string();
  s.elapsed_ms = sh.clock.elapsed_ms();
  s.width = st.width;
  s.height = st.height;
  s.fps = st.fps;
  s.system_audio = source_status(st.system_audio);
  s.microphone = source_status(st.microphone);
  s.dropped_frames = sh.dropped_frames.load();
  s.error = sh.error();
  if (sh.camera) {
    std::lock_guard lock(sh.camera->problem.mutex);
    s.camera_problem = sh.camera->problem.text;
  }
  return s;
}

bool is_stopping(const Recorder& recorder) { return RecorderState::of(recorder).shared->stop.load(); }

RecorderStatus stop(Recorder& recorder) {
  RecorderState& st = RecorderState::of(recorder);
  if (st.final_status) return *st.final_status;
  // Taken before the shutdown, so the elapsed time does not include the joins below; error and
  // state are filled in afterwards.
  RecorderStatus snapshot = status(recorder);
  RecorderShared& sh = *st.shared;
  sh.stop.store(true);
  // The senders go first: these threads use the broadcast queues, the writer channel and the
  // sources' buffers, which are shut down next.
  for (auto& worker : st.workers) {
    if (worker.joinable()) worker.join();
  }
  st.workers.clear();
  // The broadcast's encoders end once its queues have no sender left.
  if (st.broadcast) {
    st.broadcast->video.reset();
    st.broadcast->audio.reset();
  }
  // Closed when no worker can send any more, and before the writer thread is joined below.
  if (auto channel = sh.take_writer()) channel->close();
  if (st.camera_flags) st.camera_flags->stop.store(true);
  if (st.camera_window.joinable()) st.camera_window.join();
  if (st.system_audio) st.system_audio->stop();
  if (st.microphone) st.microphone->stop();
  if (st.writer.joinable()) {
    st.writer.join();
    // The join makes the writer's last changes to the outcome visible here, so it needs no lock.
    if (st.writer_outcome->crashed) {
      sh.record_error(kWriterCrashed);
    } else if (st.writer_outcome->error) {
      sh.record_error(st.writer_outcome->error->chain_text());
    }
  }
  snapshot.error = sh.error();
  // An error recorded by any thread marks the recording as failed, even if the file itself was
  // finished.
  snapshot.state = snapshot.error ? kStateFailed : kStateFinished;
  st.final_status = snapshot;
  return snapshot;
}

}  // namespace telvo::presentation::recorder
