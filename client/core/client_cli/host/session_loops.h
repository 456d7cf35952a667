// The event loops of the Host's connections: a few loops of one thread
// each, kept for the life of the process. A connection is accepted onto the
// least busy loop and every step of it runs there, from the TLS handshake
// to its end: the read of a file chunk, the file engine's answer written in
// place, and the write of that answer stay on one thread, with no hand-off
// to another thread and no wake-up of one.
//
//   auto loop = take_session_loop();
//   acceptor.async_accept(loop.executor(), peer, ...);
//   co_await run_on_loop(loop, serve(socket));   // resumes here once it ended
//
// Includes Asio: only the Host's listener includes it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>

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

// Runs `task` on `loop` and resumes the caller on its own executor with the
// task's result (or its exception) once it has ended. Cancelling the caller
// cancels the task on its loop; the caller still resumes only once the task
// has ended. The hold on the loop lasts as long as the task.
template <typename T>
boost::asio::awaitable<T> run_on_loop(SessionLoop loop, boost::asio::awaitable<T> task) {
  co_return co_await boost::asio::co_spawn(loop.context(), std::move(task), boost::asio::use_awaitable);
}

}  // namespace telvo::lib
