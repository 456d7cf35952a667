/*
 * Posters and the engine meet here over one mutex and one condition variable. post counts a
 * command against the limit of its kind and appends it to a single queue; take_front, shared by
 * pop_for and try_pop, takes it out and gives the slot back. wait sleeps on the same condition
 * variable but takes nothing.
 */
#include "runtime/files/inbox.h"

#include <variant>

namespace telvo::files {
namespace {

bool is_peer(const FileCommand& command) { return std::holds_alternative<FileCommand::Peer>(command.kind); }

}  // namespace

CommandInbox::Post CommandInbox::post(FileCommand command, std::uint64_t stamp) {
  std::lock_guard lock(mutex_);
  if (closed_) return Post::Closed;
  bool peer = is_peer(command);
  if (peer ? peer_ >= kPeerMessageSlots : local_ >= kLocalCommandSlots) {
    if (peer) ++refused_peer_;
    return Post::Full;
  }
  ++(peer ? peer_ : local_);
  items_.push_back(StampedCommand{std::move(command), stamp});
  ready_.notify_one();
  return Post::Ok;
}

std::optional<StampedCommand> CommandInbox::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
  return take_front();
}

std::optional<StampedCommand> CommandInbox::try_pop() {
  std::lock_guard lock(mutex_);
  return take_front();
}

std::optional<StampedCommand> CommandInbox::take_front() {
  if (items_.empty()) return std::nullopt;
  StampedCommand next = std::move(items_.front());
  items_.pop_front();
  // The kind is read from next, since the queue's own element is gone by now.
  --(is_peer(next.command) ? peer_ : local_);
  return next;
}

void CommandInbox::kick() {
  std::lock_guard lock(mutex_);
  kicked_ = true;
  ready_.notify_all();
}

void CommandInbox::wait(std::optional<std::chrono::steady_clock::time_point> until, bool for_commands) {
  std::unique_lock lock(mutex_);
  auto woken = [&] { return kicked_ || closed_ || (for_commands && !items_.empty()); };
  if (until) {
    ready_.wait_until(lock, *until, woken);
  } else {
    ready_.wait(lock, woken);
  }
  // Cleared after a timeout too, so one kick ends at most one wait; closed_ stays set and ends
  // later waits at once.
  kicked_ = false;
}

bool CommandInbox::quiet() const {
  std::lock_guard lock(mutex_);
  return items_.empty() && refused_peer_ == 0;
}

void CommandInbox::close() {
  // Declared outside the lock's scope, so the dropped commands are destroyed after mutex_ is
  // released.
  std::deque<StampedCommand> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
    local_ = peer_ = 0;
    ready_.notify_all();
  }
}

bool CommandInbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t CommandInbox::take_refused_peer_messages() {
  std::lock_guard lock(mutex_);
  return std::exchange(refused_peer_, 0);
}

}  // namespace telvo::files
