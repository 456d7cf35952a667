// The engine thread. It sleeps until a command, a cancel, a pause change or
// a close wakes it, or until a running transfer's time-out or a congested
// session's retry is due; idle, it does not wake at all. Each pass obeys a
// local cancel, announces pauses, times out a transfer without progress,
// hands its queued messages to the session, prepares the transfer's next
// step and handles one command.
//
// Chunks and acknowledgements of the running transfer are mostly handled on
// the thread that posts them (the session's reader): when the engine is free
// and nothing waits before them, the answer — the next chunk, read and
// hashed beforehand, or the ack of the chunk just written — goes to the
// session from there, and the engine thread only prepares the next step.
#include "common/channel.h"
#include "common/log.h"
#include "common/thread_name.h"
#include "proto/session.h"
#include "runtime/files/engine.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <thread>

namespace telvo::files {
namespace {

// While this many messages wait for the session, the engine takes no new
// commands: it is congested, not dead, and catches up as the session drains.
constexpr std::size_t kOutgoingBackpressure = 32;
// How often a congested engine offers its messages to the session again.
constexpr auto kCongestionRetry = std::chrono::milliseconds(5);
// A session that accepts nothing for this long while messages wait is dead.
constexpr auto kStallTimeout = std::chrono::seconds(60);
// While a transfer waits for its peer the engine looks at its time-out at
// least this often, so that a shortened time-out takes effect soon.
constexpr auto kTimeoutLook = std::chrono::milliseconds(100);

bool held_while_paused(const SessionMessage& message) {
  auto kind = message.file_transfer_message().message_case();
  return kind == FileTransferMessage::kFileChunk || kind == FileTransferMessage::kFileAck;
}

}  // namespace

class EngineWorker {
public:
  EngineWorker(FileTransferConfig settings, bool is_host, common::Sender<SessionMessage> outgoing,
               std::shared_ptr<FileSession::Link> link)
      : link_(link), outgoing_(std::move(outgoing)), engine_(new_engine_state(std::move(settings), is_host, link)) {}

  void run() {
    {
      std::lock_guard step(link_->step_mutex);
      link_->worker = this;
    }
    for (;;) {
      Next next;
      {
        std::lock_guard step(link_->step_mutex);
        next = pass();
        if (next.stop) {
          link_->worker = nullptr;
          shut_down();
          return;
        }
      }
      if (!next.again) link_->inbox.wait(next.until, next.for_commands);
    }
  }

  // A chunk or an acknowledgement of the running transfer, handled by the
  // thread that posts it, with the step lock held. False, with `message`
  // untouched, when it must go through the inbox: the engine is closing or
  // cancelling, something waits before it (commands, messages for the
  // session, a pause to announce), the transfer is paused, the message is
  // not the one the transfer waits for, the next chunk is not prepared yet,
  // or the chunk is the last one (its completion flushes the file to disk,
  // which is the engine thread's work).
  bool step_in_place(FileTransferMessage& message, bool* deferred) {
    if (link_->closed.load() || link_->generation.load() != seen_) return false;
    if (link_->paused.load() || engine_.peer_paused || was_paused_) return false;
    if (pause_record_ && pause_record_->second) return false;
    if (!queue_.empty() || !link_->inbox.quiet()) return false;
    if (message.has_file_ack()) {
      auto* sending = std::get_if<Sending>(&engine_.transfer);
      if (sending == nullptr || sending->id != message.transfer_id() || sending->phase != SendPhase::AwaitAck ||
          !sending->ahead) {
        return false;
      }
    } else if (message.has_file_chunk()) {
      auto* receiving = std::get_if<Receiving>(&engine_.transfer);
      if (receiving == nullptr || receiving->id != message.transfer_id() ||
          std::uint64_t{message.file_chunk().chunk_index()} + 1 >= receiving->receiver.offer().total_chunks()) {
        return false;
      }
    } else {
      return false;
    }
    const bool chunk = message.has_file_chunk();
    handle(StampedCommand{FileCommand::Peer{std::move(message)}, seen_});
    // A closed channel or one without room is the engine thread's to see.
    (void)drain(false);
    // The engine thread prepares the next step meanwhile, unless the caller
    // does it for a chunk (hashing what was written) once its answer left.
    const bool left = deferred != nullptr && chunk && queue_.empty();
    if (deferred != nullptr) *deferred = left;
    if (!left) link_->inbox.kick();
    return true;
  }

  // The preparation a pass does after handing its messages over, on the
  // caller's thread; nothing when a cancel or the end is pending.
  void prepare_in_place() {
    if (link_->closed.load() || link_->generation.load() != seen_) return;
    work_ahead(engine_);
  }

private:
  // What the thread does after a pass: stop, go again at once, or sleep
  // until `until` (never without it) or a wake; with `for_commands` a
  // waiting command ends the sleep too.
  struct Next {
    bool stop = false;
    bool again = false;
    std::optional<Clock::time_point> until;
    bool for_commands = true;

    static Next stop_now() { return {true, false, std::nullopt, true}; }
    static Next at_once() { return {false, true, std::nullopt, true}; }
    static Next sleep(std::optional<Clock::time_point> until, bool for_commands = true) {
      return {false, false, until, for_commands};
    }
  };

  Next pass() {
    if (link_->closed.load()) return Next::stop_now();
    std::uint64_t generation = link_->generation.load();
    if (generation != seen_) local_cancel(generation);

    announce_pause();
    bool paused = link_->paused.load() || engine_.peer_paused;
    bool active = is_active(engine_);
    with_state(engine_, [&](FileState& s) { s.paused = paused && active; });
    auto now = Clock::now();
    // A pause does not count as time without progress, up to its end.
    if (paused || was_paused_) engine_.last_progress = now;
    was_paused_ = paused;
    const auto timeout = std::chrono::milliseconds(link_->transfer_timeout_ms.load());
    if (active && now - engine_.last_progress > timeout) {
      queue_.clear();
      queue(cancel_transfer(engine_, "Transfer timed out"));
    }
    if (auto refused = link_->inbox.take_refused_peer_messages(); refused > 0) peer_overflow(refused);

    if (!drain(paused)) return Next::stop_now();
    // What was just handed over is on its way; the time until the peer's
    // answer is spent on the transfer's next step.
    work_ahead(engine_);
    if (stalled(now)) {
      set_status(engine_, "File transport stalled");
      return Next::stop_now();
    }
    const std::size_t waiting = sendable(paused);
    if (waiting >= kOutgoingBackpressure) {
      // Only a cancel, a pause change or a close cuts this short: commands
      // wait until the session has taken some of what is queued.
      return Next::sleep(now + kCongestionRetry, false);
    }
    if (auto next = link_->inbox.try_pop()) {
      handle(std::move(*next));
      return Next::at_once();
    }
    if (waiting > 0) return Next::sleep(now + kCongestionRetry);
    if (is_active(engine_) && !paused) {
      return Next::sleep(std::min(engine_.last_progress + timeout + std::chrono::milliseconds(1), now + kTimeoutLook));
    }
    return Next::sleep(std::nullopt);
  }

  void local_cancel(std::uint64_t generation) {
    seen_ = generation;
    queue_.clear();
    queue(cancel_transfer(engine_, "Cancelled locally"));
    link_->paused.store(false);
    pause_record_.reset();
  }

  void announce_pause() {
    auto current = current_id(engine_);
    if (!current) {
      pause_record_.reset();
      return;
    }
    bool local = link_->paused.load();
    if (pause_record_ && pause_record_->first == *current && pause_record_->second == local) return;
    bool told_before = pause_record_ && pause_record_->first == *current;
    if (local || told_before) queue(file_pause(*current, local));
    pause_record_ = std::make_pair(*current, local);
  }

  void handle(StampedCommand next) {
    bool peer = std::holds_alternative<FileCommand::Peer>(next.command.kind);
    // A cancel that came in after this pass began takes effect first, so a
    // command posted after it is never cancelled by it.
    if (std::uint64_t generation = link_->generation.load(); generation != seen_) local_cancel(generation);
    // Local commands posted before a cancel are void. Messages from the peer
    // are not: answers to pending requests must still reach their callers,
    // and messages about a cancelled transfer are recognised as strays.
    if (!peer && next.stamp != seen_) return;
    bool transfer = std::holds_alternative<FileCommand::BrowserCopy>(next.command.kind) ||
                    std::holds_alternative<FileCommand::SendFile>(next.command.kind) ||
                    std::holds_alternative<FileCommand::SendToFolder>(next.command.kind) ||
                    std::holds_alternative<FileCommand::Download>(next.command.kind);
    if (transfer) {
      with_state(engine_, [](FileState& s) { s.busy = true; });
      with_state(engine_, [](FileState& s) { s.start_pending = false; });
    }
    // What a failure needs of a peer message: its id, its kind, and whether
    // it concerned what the engine was doing before it was handled.
    std::optional<PeerRef> ref;
    if (peer) {
      const auto& message = std::get<FileCommand::Peer>(next.command.kind).message;
      ref = PeerRef{message.transfer_id(), message.message_case(),
                    concerns_current_work(engine_, message.transfer_id(), message.message_case())};
    }

    CancelContext cancel{&link_->generation, seen_, &link_->closed};
    Handled handled = handle_command(engine_, std::move(next.command), cancel);
    if (handled) {
      for (auto& m : *handled) queue(std::move(m));
    } else {
      fail(handled.error(), ref ? &*ref : nullptr);
    }
    if (!is_active(engine_)) engine_.peer_paused = false;
    bool idle = !is_active(engine_);
    with_state(engine_, [&](FileState& s) {
      s.busy = idle ? s.start_pending : true;
      s.revision += 1;
    });
  }

  struct PeerRef {
    std::string id;
    FileTransferMessage::MessageCase kind;
    bool concerned;
  };

  void fail(const Failure& failure, const PeerRef* message) {
    if (message != nullptr && !message->concerned) {
      // A stray message (about another transfer than the running one, or
      // about none) is answered, but it does not touch the status.
      common::log::logger("telvo_runtime::files")->warn("Ignored file message {}: {}", message->id, failure.text);
      if (message->kind != FileTransferMessage::kFileCancel) {
        queue(file_cancel(message->id, failure.text, failure.destination_exists));
      }
      return;
    }
    if (message != nullptr) {
      if (current_id(engine_) == message->id) drop_transfer(engine_);
      if (message->kind != FileTransferMessage::kFileCancel) {
        queue(file_cancel(message->id, failure.text, failure.destination_exists));
      }
    }
    set_status_with(engine_, fmt::format("File transfer failed: {}", failure.text), [&](FileState& s) {
      s.conflict = failure.destination_exists;
      s.outcome = "failed";
    });
  }

  // Peer messages that found no room were refused: whatever runs can no
  // longer be trusted to be in step with the peer.
  void peer_overflow(std::uint64_t refused) {
    std::string text = fmt::format("Peer sent more file messages than the engine can hold ({} refused)", refused);
    common::log::logger("telvo_runtime::files")->warn("{}", text);
    for (auto& [id, op] : engine_.pending_operations) op.reply.set_value(std::unexpected(text));
    engine_.pending_operations.clear();
    auto id = current_id(engine_);
    if (!id) return;
    drop_transfer(engine_);
    queue(file_cancel(*id, text, false));
    set_status_with(engine_, fmt::format("File transfer failed: {}", text), [](FileState& s) {
      s.outcome = "failed";
      s.busy = false;
      s.revision += 1;
    });
  }

  void queue(std::optional<FileTransferMessage> message) {
    if (message) queue_.push_back(proto::new_session_message(std::move(*message)));
  }

  // Hands queued messages to the session without waiting; chunks and acks
  // wait while paused, and nothing more goes once a cancel has come in (the
  // next pass discards what waits). false when the session's channel is
  // closed.
  bool drain(bool paused) {
    std::deque<SessionMessage> held;
    bool open = true;
    while (!queue_.empty()) {
      if (link_->generation.load() != seen_) break;
      SessionMessage& next = queue_.front();
      if (paused && held_while_paused(next)) {
        held.push_back(std::move(next));
        queue_.pop_front();
        continue;
      }
      auto sent = outgoing_.try_send_keep(next);
      if (sent == common::TrySend::Ok) {
        queue_.pop_front();
        last_accepted_ = Clock::now();
        continue;
      }
      if (sent == common::TrySend::Closed) open = false;
      break;
    }
    while (!held.empty()) {
      queue_.push_front(std::move(held.back()));
      held.pop_back();
    }
    return open;
  }

  std::size_t sendable(bool paused) const {
    std::size_t n = 0;
    for (const auto& m : queue_) n += !(paused && held_while_paused(m));
    return n;
  }

  bool stalled(Clock::time_point now) {
    bool waiting = sendable(link_->paused.load() || engine_.peer_paused) > 0;
    if (!waiting) {
      last_accepted_ = now;
      return false;
    }
    return now - last_accepted_ > kStallTimeout;
  }

  void shut_down() {
    {
      std::lock_guard lock(link_->mutex);
      FileState& s = link_->state;
      s.busy = false;
      s.closed = true;
      s.outcome = "disconnected";
      s.status = "Connection lost. Reconnect and reopen File Transfer. Partial files are removed.";
    }
    queue_.clear();
    drop_transfer(engine_);
    engine_.pending_operations.clear();
    link_->inbox.close();
    outgoing_.reset();
  }

  std::shared_ptr<FileSession::Link> link_;
  common::Sender<SessionMessage> outgoing_;
  EngineState engine_;
  std::deque<SessionMessage> queue_;
  std::uint64_t seen_ = 0;
  std::optional<std::pair<std::string, bool>> pause_record_;
  // The last pass saw the transfer paused.
  bool was_paused_ = false;
  Clock::time_point last_accepted_ = Clock::now();
};

bool step_in_place(FileSession::Link& link, FileTransferMessage& message, bool* deferred) {
  if (deferred != nullptr) *deferred = false;
  if (!message.has_file_chunk() && !message.has_file_ack()) return false;
  // Busy means the engine thread is in a pass (often preparing this very
  // step): the message then waits in the inbox like any other.
  std::unique_lock step(link.step_mutex, std::try_to_lock);
  return step.owns_lock() && link.worker != nullptr && link.worker->step_in_place(message, deferred);
}

void prepare_in_place(FileSession::Link& link) {
  // A busy engine thread prepares the step itself in its pass.
  std::unique_lock step(link.step_mutex, std::try_to_lock);
  if (step.owns_lock() && link.worker != nullptr) link.worker->prepare_in_place();
}

void run_worker(FileTransferConfig settings, bool is_host, common::Sender<SessionMessage> outgoing,
                std::shared_ptr<FileSession::Link> link) {
  common::set_current_thread_name("file-transfer");
  EngineWorker worker(std::move(settings), is_host, std::move(outgoing), std::move(link));
  worker.run();
}

}  // namespace telvo::files
