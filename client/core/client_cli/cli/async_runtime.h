// The multi-threaded async runtime of the user commands: an io_context run
// by one thread per logical processor, and a pool of blocking threads for
// file, database and certificate work.
//
//   AsyncRuntime runtime;                       // may throw std::system_error
//   Result<void> r = runtime.block_on(run_async(cli, runtime));
//   ... inside a coroutine:
//   auto step = [dir] { return load(dir); };
//   auto id = co_await spawn_blocking(runtime.blocking(), std::move(step));
//
// Name the callable before the co_await: g++ 12 destroys a capturing lambda
// temporary inside a co_await expression twice.
//
// Includes Boost.Asio: only the sources of the async commands include it.
#pragma once

#include "common/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace telvo::main {

class AsyncRuntime {
public:
  // Starts the worker threads; throws std::system_error when a thread
  // cannot be started.
  AsyncRuntime();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Runs `task` on the runtime to completion, blocking the calling thread.
  // An exception that escapes the task becomes the error "{what}".
  template <typename T>
  common::Result<T> block_on(boost::asio::awaitable<common::Result<T>> task) {
    std::promise<common::Result<T>> done;
    auto future = done.get_future();
    boost::asio::co_spawn(io_, std::move(task),
                          [&done](std::exception_ptr error, common::Result<T> result) {
                            if (error) {
                              done.set_value(std::unexpected(describe(error)));
                            } else {
                              done.set_value(std::move(result));
                            }
                          });
    return future.get();
  }

  // The text of an exception that ended a task.
  static common::Error describe(std::exception_ptr error);

private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

namespace detail {
// The body of a blocking step, as a plain coroutine function: g++ 12
// mishandles the captures of coroutine lambdas.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_step(F step) {
  co_return step();
}
}  // namespace detail

// Runs `step` (returning Result<R>) on a blocking thread and resumes the
// caller on its own executor. A step that throws fails with the runtime's
// join error.
template <typename F>
auto spawn_blocking(boost::asio::thread_pool& pool, F step)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  try {
    co_return co_await boost::asio::co_spawn(pool, detail::run_step(std::move(step)),
                                             boost::asio::use_awaitable);
  } catch (...) {
    co_return std::unexpected(AsyncRuntime::describe(std::current_exception()));
  }
}

}  // namespace telvo::main
