// The side threads of the presentation children: the command readers that
// turn input lines into window events, flags and session commands, the
// event writers that print the sessions' events, and the two pollers of a
// broadcasting recorder (on-demand recording outcome, camera visibility).
//
//   LineReader input(0);
//   std::thread([&] { read_presenter_commands(input, input_lock, sinks); }).detach();
//   std::thread([rx = std::move(rx), &ended] mutable { write_presenter_events(rx, ended, 1, stopped); }).detach();
//
// Every line goes out whole through print_line, so the threads may share
// standard output with each other and with the window loop.
#pragma once

#include "client_cli/presentation/line_reader.h"
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/pending_recording.h"
#include "common/channel.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace telvo::presentation {

// Where a broadcasting recorder's command reader hands what it reads.
struct PresenterCommandSinks {
  std::function<void(nlohmann::json state)> post_ui;
  PendingRecording* pending = nullptr;         // none: "record" is dropped
  std::atomic<bool>* camera_visible = nullptr;  // none: "camera" is dropped
  // Hands a command to the presenter session.
  std::function<void(const broadcast::PresenterCommand&)> send;
};

// The queues from a session to its event writer. They never refuse and
// never drop a chat, an error or an "ended"; while the writer keeps up
// every event is printed. Once it falls behind (a standard output that
// nobody reads), an event whose newer one says all it said (roster, state,
// hand, mic, speak, paused, chatState, presenter) is replaced by the newer
// one, so those wait a few dozen at most.
std::pair<common::Sender<broadcast::PresenterEvent>, common::Receiver<broadcast::PresenterEvent>>
make_presenter_event_queue();
std::pair<common::Sender<watch::WatchEvent>, common::Receiver<watch::WatchEvent>> make_watch_event_queue();

// Takes `input_lock` for its whole life, so it reads only once the main
// thread has released it. Ends at the end of input or on a read error.
void read_presenter_commands(LineReader& input, std::mutex& input_lock, const PresenterCommandSinks& sinks);

// Prints every event until every sender is gone. "ended" and "error" raise
// `ended`; "error" also calls `stopped` with the message on a thread of its
// own that is not waited for.
void write_presenter_events(common::Receiver<broadcast::PresenterEvent>& events, std::atomic<bool>& ended, int out_fd,
                            const std::function<void(std::string message)>& stopped);

// Until `ended` is raised, every `every`: prints the outcome of an
// on-demand recording start when one is waiting.
void report_recording_start(PendingRecording& pending, const std::atomic<bool>& ended, int out_fd,
                            std::chrono::milliseconds every = std::chrono::milliseconds(200));

// Until `ended` is raised, every `every`: prints "camera" on the first pass
// and whenever the flag differs from the value printed last.
void report_camera_visibility(const std::atomic<bool>& visible, const std::atomic<bool>& ended, int out_fd,
                              std::chrono::milliseconds every = std::chrono::milliseconds(250));

// The attendee's reader: "ui" lines to the window, commands to the session.
// It stops at the end of input, on a read error, or once a command cannot
// be sent because the session is gone; it then drops its sender.
void read_watch_commands(LineReader& input, std::mutex& input_lock,
                         const std::function<void(nlohmann::json state)>& post_ui,
                         common::Sender<watch::WatchCommand> commands);

// Prints every attendee event until every sender is gone.
void write_watch_events(common::Receiver<watch::WatchEvent>& events, int out_fd);

}  // namespace telvo::presentation
