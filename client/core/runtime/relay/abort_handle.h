// Background tasks of the routes (relay bridge, direct bridge, direct
// acceptor) and the one handle their owner keeps: abort. The task's frame
// owns its connections, so ending the task closes them.
//
//   auto strand = asio::make_strand(executor);
//   AbortHandle bridge = spawn_abortable(strand, bridge_task(std::move(ws), port));
//   ...
//   bridge.abort();   // any thread; the task stops at its next suspension
//
// Include only where tasks are spawned (pulls in Asio).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <exception>
#include <memory>

namespace telvo::relay {

namespace asio = boost::asio;

class AbortHandle {
public:
  AbortHandle() = default;

  // Asks the task to stop: its pending operation is cancelled and it ends
  // at that suspension point. Idempotent; safe from any thread, also after
  // the task has ended.
  void abort() const {
    if (!state_) return;
    auto state = state_;
    asio::post(state->executor, [state] { state->signal.emit(asio::cancellation_type::terminal); });
  }

  // True once the task has ended, whatever ended it.
  bool finished() const { return !state_ || state_->finished.load(); }

  explicit operator bool() const { return state_ != nullptr; }

private:
  struct State {
    explicit State(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    std::atomic<bool> finished = false;
  };

  explicit AbortHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;

  friend AbortHandle spawn_abortable(asio::any_io_executor, asio::awaitable<void>);
};

// Spawns `task` on `executor` (use a strand when the runtime has several
// threads) and returns its abort handle; nobody joins it. The task reports
// nothing: an exception that escapes it (cancellation included) is dropped.
inline AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto state = std::make_shared<AbortHandle::State>(executor);
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   state->finished = true;
                 }));
  return AbortHandle(state);
}

}  // namespace telvo::relay
