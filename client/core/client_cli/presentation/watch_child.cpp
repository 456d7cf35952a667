/*
 * Runs the watching role from start to end on the calling thread. Secrets are read first, then the
 * window loop is prepared, and only then do the command reader and the event writer start around
 * the session. The shutdown order matters: the session has to release its event senders before the
 * writer can be joined.
 */
#include "client_cli/presentation/watch_child.h"

#include <mutex>
#include <thread>

namespace telvo::presentation {

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// The command reader's input; it outlives the role when the reader is
// still waiting for a line as the process ends.
struct CommandInput {
  explicit CommandInput(int fd) : reader(fd) {}
  LineReader reader;
  std::mutex lock;
};

}  // namespace

common::Result<void> run_watch(const WatchPorts& ports, WatchIo io) {
  auto input = std::make_shared<CommandInput>(io.in_fd);
  std::optional<ChildSecrets> secrets;
  {
    std::lock_guard hold(input->lock);
    auto read = read_child_secrets(input->reader);
    if (!read) return std::unexpected(read.error());
    secrets = std::move(*read);
  }
  if (ports.prepare) {
    if (auto prepared = ports.prepare(); !prepared) return std::unexpected(prepared.error());
  }

  auto [commands_tx, commands_rx] = common::make_channel<watch::WatchCommand>(kUnbounded);
  // Detached because it may be blocked on input; the shared pointer keeps the reader and its lock
  // alive for it.
  std::thread([input, post = ports.post_ui, tx = std::move(commands_tx)]() mutable {
    read_watch_commands(input->reader, input->lock, post, std::move(tx));
  }).detach();

  auto [events_tx, events_rx] = make_watch_event_queue();
  std::thread writer([rx = std::move(events_rx), fd = io.out_fd]() mutable { write_watch_events(rx, fd); });

  // Copied out here because the secrets are moved into the session on the next line.
  const auto record_dir = secrets->record_dir;
  auto session = ports.start_session(WatchSetup{std::move(*secrets), std::move(events_tx), std::move(commands_rx)});
  common::Result<void> outcome;
  if (!session) {
    outcome = std::unexpected(session.error());
  } else {
    outcome = ports.run_window(*session, record_dir);
    // The session ends with the window, and with it every event sender.
    (*session)->stop();
    // A window error takes precedence; the session is asked only when the window ended well.
    if (outcome) {
      if (auto failed = (*session)->failure_before_watching()) outcome = std::unexpected(std::move(*failed));
    }
    session->reset();
  }
  // Returns once the queue has drained and closed, so events sent before the end still reach the
  // launcher.
  writer.join();
  if (!outcome && ports.message_box) ports.message_box("Cannot watch the presentation", outcome.error().chain_text());
  return outcome;
}

}  // namespace telvo::presentation
