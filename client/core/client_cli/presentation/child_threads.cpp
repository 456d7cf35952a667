#include "client_cli/presentation/child_threads.h"

#include "common/log.h"

#include <spdlog/logger.h>

#include <thread>

namespace telvo::presentation {

namespace {

void print(int fd, const std::optional<std::string>& line) {
  if (line) (void)print_line(fd, *line);
}

// The next input line; nullopt at the end of input or on a read error. A
// line over the limit or not UTF-8 is skipped (the first one of each kind
// is logged) and the reader goes on.
std::optional<std::string> next_line(LineReader& input) {
  static std::atomic<bool> logged_long{false}, logged_text{false};
  return next_line_within(input, kMaxInputLineBytes, {.utf8 = true, .skipped = [](SkippedLine why) {
    if (why == SkippedLine::TooLong) {
      if (!logged_long.exchange(true))
        common::log::logger("telvo_cli")->warn("Skipped an input line longer than {} bytes", kMaxInputLineBytes);
    } else if (!logged_text.exchange(true)) {
      common::log::logger("telvo_cli")->warn("Skipped an input line that is not UTF-8 text");
    }
  }});
}

}  // namespace

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
// A writer that keeps up prints every event; past this many waiting, a
// newer event of a replaceable kind takes the place of the older ones.
constexpr std::size_t kEventsBeforeReplacing = 32;

template <typename Event, typename... Kinds>
bool same_replaceable_kind(const Event& waiting, const Event& newer) {
  return waiting.index() == newer.index() && (std::holds_alternative<Kinds>(newer) || ...);
}

}  // namespace

std::pair<common::Sender<broadcast::PresenterEvent>, common::Receiver<broadcast::PresenterEvent>>
make_presenter_event_queue() {
  return common::make_channel<broadcast::PresenterEvent>(
      kUnbounded, {.replaces = same_replaceable_kind<broadcast::PresenterEvent, broadcast::RosterEvent>,
                   .replace_from = kEventsBeforeReplacing});
}

std::pair<common::Sender<watch::WatchEvent>, common::Receiver<watch::WatchEvent>> make_watch_event_queue() {
  return common::make_channel<watch::WatchEvent>(
      kUnbounded, {.replaces = same_replaceable_kind<watch::WatchEvent, watch::StateEvent, watch::PresenterEvent,
                                                     watch::PausedEvent, watch::HandEvent, watch::SpeakEvent,
                                                     watch::MicEvent, watch::ChatStateEvent>,
                   .replace_from = kEventsBeforeReplacing});
}

void read_presenter_commands(LineReader& input, std::mutex& input_lock, const PresenterCommandSinks& sinks) {
  std::lock_guard lock(input_lock);
  while (auto line = next_line(input)) {
    auto read = read_record_input(*line);
    if (!read) continue;
    if (auto* ui = std::get_if<UiState>(&*read)) {
      if (sinks.post_ui) sinks.post_ui(std::move(ui->state));
    } else if (std::holds_alternative<RecordNow>(*read)) {
      if (sinks.pending) sinks.pending->start_requested.store(true);
    } else if (auto* camera = std::get_if<CameraVisible>(&*read)) {
      if (sinks.camera_visible) sinks.camera_visible->store(camera->visible);
    } else if (sinks.send) {
      sinks.send(std::get<broadcast::PresenterCommand>(*read));
    }
  }
}

void write_presenter_events(common::Receiver<broadcast::PresenterEvent>& events, std::atomic<bool>& ended, int out_fd,
                            const std::function<void(std::string message)>& stopped) {
  while (auto event = events.recv()) {
    if (std::holds_alternative<broadcast::EndedEvent>(*event)) ended.store(true);
    if (auto* error = std::get_if<broadcast::ErrorEvent>(&*event)) {
      ended.store(true);
      if (stopped) std::thread(stopped, error->message).detach();
    }
    print(out_fd, presenter_event_line(*event));
  }
}

void report_recording_start(PendingRecording& pending, const std::atomic<bool>& ended, int out_fd,
                            std::chrono::milliseconds every) {
  while (!ended.load()) {
    if (auto outcome = pending.take()) {
      if (auto* started = std::get_if<PendingRecording::Started>(&*outcome)) {
        print(out_fd, recording_started_line(started->path.string()));
      } else {
        print(out_fd, recording_failed_line(std::get<PendingRecording::Failed>(*outcome).text));
      }
    }
    std::this_thread::sleep_for(every);
  }
}

void report_camera_visibility(const std::atomic<bool>& visible, const std::atomic<bool>& ended, int out_fd,
                              std::chrono::milliseconds every) {
  std::optional<bool> written;
  while (!ended.load()) {
    const bool now = visible.load();
    if (written != now) {
      (void)print_line(out_fd, camera_line(now));
      written = now;
    }
    std::this_thread::sleep_for(every);
  }
}

void read_watch_commands(LineReader& input, std::mutex& input_lock,
                         const std::function<void(nlohmann::json state)>& post_ui,
                         common::Sender<watch::WatchCommand> commands) {
  std::lock_guard lock(input_lock);
  while (auto line = next_line(input)) {
    auto read = read_watch_input(*line);
    if (!read) continue;
    if (auto* ui = std::get_if<UiState>(&*read)) {
      if (post_ui) post_ui(std::move(ui->state));
    } else if (!commands.send(std::get<watch::WatchCommand>(std::move(*read)))) {
      break;
    }
  }
  commands = {};
}

void write_watch_events(common::Receiver<watch::WatchEvent>& events, int out_fd) {
  while (auto event = events.recv()) print(out_fd, watch_event_line(*event));
}

}  // namespace telvo::presentation
