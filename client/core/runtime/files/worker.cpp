// The engine thread: one pass every 20 ms at most, in which it obeys a local
// cancel, announces pauses, times out a transfer without progress, hands its
// queued messages to the session, and handles one command.
#include "common/channel.h"
#include "common/log.h"
#include "common/thread_name.h"
#include "proto/session.h"
#include "runtime/files/engine.h"

#include <spdlog/logger.h>

#include <deque>
#include <fmt/format.h>
#include <thread>

namespace telvo::files {
namespace {

constexpr auto kCommandWait = std::chrono::milliseconds(20);
// While this many messages wait for the session, the engine takes no new
// commands: it is congested, not dead, and catches up as the session drains.
constexpr std::size_t kOutgoingBackpressure = 32;
// A session that accepts nothing for this long while messages wait is dead.
constexpr auto kStallTimeout = std::chrono::seconds(60);

bool held_while_paused(const SessionMessage& message) {
  auto kind = message.file_transfer_message().message_case();
  return kind == FileTransferMessage::kFileChunk || kind == FileTransferMessage::kFileAck;
}

class Worker {
public:
  Worker(FileTransferConfig settings, bool is_host, common::Sender<SessionMessage> outgoing,
         std::shared_ptr<FileSession::Link> link)
      : link_(link), outgoing_(std::move(outgoing)), engine_(new_engine_state(std::move(settings), is_host, link)) {}

  void run() {
    while (pass()) {
    }
    shut_down();
  }

private:
  // One pass; false to shut down.
  bool pass() {
    if (link_->closed.load()) return false;
    std::uint64_t generation = link_->generation.load();
    if (generation != seen_) local_cancel(generation);

    announce_pause();
    bool paused = link_->paused.load() || engine_.peer_paused;
    bool active = is_active(engine_);
    with_state(engine_, [&](FileState& s) { s.paused = paused && active; });
    auto now = Clock::now();
    if (paused) engine_.last_progress = now;
    if (active && now - engine_.last_progress > std::chrono::milliseconds(link_->transfer_timeout_ms.load())) {
      queue_.clear();
      queue(cancel_transfer(engine_, "Transfer timed out"));
    }
    if (auto refused = link_->inbox.take_refused_peer_messages(); refused > 0) peer_overflow(refused);

    if (!drain(paused)) return false;
    // What was just handed over is on its way; the time until the peer's
    // answer is spent on the transfer's next step.
    work_ahead(engine_);
    if (stalled(now)) {
      set_status(engine_, "File transport stalled");
      return false;
    }
    if (sendable(paused) >= kOutgoingBackpressure) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    }
    auto next = link_->inbox.pop_for(kCommandWait);
    if (link_->inbox.closed()) return false;
    if (next) handle(std::move(*next));
    return true;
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
  // wait while paused. false when the session's channel is closed.
  bool drain(bool paused) {
    std::deque<SessionMessage> held;
    bool open = true;
    while (!queue_.empty()) {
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
  Clock::time_point last_accepted_ = Clock::now();
};

}  // namespace

void run_worker(FileTransferConfig settings, bool is_host, common::Sender<SessionMessage> outgoing,
                std::shared_ptr<FileSession::Link> link) {
  common::set_current_thread_name("file-transfer");
  Worker worker(std::move(settings), is_host, std::move(outgoing), std::move(link));
  worker.run();
}

}  // namespace telvo::files
