// The event loops of the Host's connections: a few loops of one thread
// each, kept for the life of the process. A connection is accepted onto the
// least busy loop and every step of it runs there, from the TLS handshake
// to its end: the read of a file chunk, the file engine's answer written in
// place, and the write of that answer stay on one thread, with no hand-off
// to another thread and no wake-up of one.
//
// Nothing a loop runs ever completes into the executor of whoever started
// the connection: that executor may be gone before the connection ends (a
// run cut short, a test's event loop destroyed). The starter looks at the
// connection's state on its own executor instead.
//
//   auto loop = take_session_loop();
//   acceptor.async_accept(loop.executor(), peer, ...);
//   co_await run_on_loop(loop, serve(socket));   // resumes here once it ended
//
// Includes Asio: only the Host's listener includes it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace telvo::lib {

// One connection's hold on a loop; the loop counts it as busy until the
// hold is dropped.
class SessionLoop {
public:
  SessionLoop(boost::asio::io_context& context, std::shared_ptr<void> hold)
      : context_(&context), hold_(std::move(hold)) {}
  boost::asio::io_context& context() const { return *context_; }
  // For the sockets and timers of the connection.
  boost::asio::any_io_executor executor() const { return context_->get_executor(); }

private:
  boost::asio::io_context* context_;
  std::shared_ptr<void> hold_;
};

// The loop with the fewest connections; the loops start on first use and
// are never stopped, so that a late completion of an abandoned connection
// always finds its loop. Throws std::system_error when a loop thread cannot
// be started.
SessionLoop take_session_loop();
// How many loops there are (at least 1).
std::size_t session_loop_count();

// How often a waiting starter looks whether its connection has ended.
inline constexpr std::chrono::milliseconds kLoopTaskPoll{10};

// Runs `task` on `loop` and resumes the caller on its own executor with the
// task's result (or its exception) once it has ended. Cancelling the caller
// cancels the task on its loop; the caller still resumes only once the task
// has ended. The hold on the loop lasts as long as the task.
//
// The task's end is only noted in a state both sides share; the caller sees
// it at its next look. Should the caller's executor go first, its wait goes
// with it and the task ends on its loop without touching it.
template <typename T>
boost::asio::awaitable<T> run_on_loop(SessionLoop loop, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  struct Shared {
    std::mutex mutex;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    asio::cancellation_signal cancel;  // emitted on the loop only
  };
  auto shared = std::make_shared<Shared>();
  asio::io_context& context = loop.context();
  asio::co_spawn(context, std::move(task),
                 asio::bind_cancellation_slot(shared->cancel.slot(),
                                              [shared, hold = std::move(loop)](std::exception_ptr error, T value) {
                                                std::lock_guard lock(shared->mutex);
                                                shared->error = error;
                                                if (!error) shared->value.emplace(std::move(value));
                                                shared->done = true;
                                              }));
  // The caller's cancellation is forwarded, not thrown: the wait goes on
  // until the task has ended.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer look(co_await asio::this_coro::executor);
  bool cancel_sent = false;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->done) break;
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (!cancel_sent && state.cancelled() != asio::cancellation_type::none) {
      cancel_sent = true;
      asio::post(context, [shared] { shared->cancel.emit(asio::cancellation_type::terminal); });
    }
    look.expires_after(kLoopTaskPoll);
    co_await look.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_await asio::this_coro::throw_if_cancelled(throwing);
  std::lock_guard lock(shared->mutex);
  if (shared->error) std::rethrow_exception(shared->error);
  co_return std::move(*shared->value);
}

}  // namespace telvo::lib
