// Small coroutine helpers of the session code: a step under a time limit, a
// blocking call on its own thread, and waiting for a background task.
// Include only in session sources (pulls in Asio).
#pragma once

#include "common/error.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace telvo::lib {

namespace asio = boost::asio;

// Runs `op` and fails with "{label} timed out" when it has not finished
// within `limit`; the operation is then cancelled.
template <typename T>
asio::awaitable<common::Result<T>> with_limit(std::string label, std::chrono::steady_clock::duration limit,
                                              asio::awaitable<common::Result<T>> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return common::fail(label + " timed out");
  co_return std::get<0>(std::move(outcome));
}

// A one-shot signal between tasks of one executor: wait() completes once
// set() has been called (also when set() came first).
class Signal {
public:
  explicit Signal(asio::any_io_executor executor)
      : timer_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max())) {}

  void set() {
    *done_ = true;
    timer_->cancel();
  }
  bool is_set() const { return *done_; }

  // True when set, false when `limit` passed first.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) {
    auto timer = timer_;
    auto done = done_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      asio::steady_timer limit_timer(co_await asio::this_coro::executor, deadline);
      using namespace asio::experimental::awaitable_operators;
      co_await (timer->async_wait(asio::as_tuple(asio::use_awaitable)) ||
                limit_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (!*done) timer->expires_at(asio::steady_timer::time_point::max());
    }
    co_return *done;
  }
  asio::awaitable<void> wait() {
    while (!*done_) co_await wait_for(std::chrono::hours(24));
  }

private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
};

// Runs `fn` (returning common::Result<T>) on a thread of its own and resumes
// the caller on its executor with the result. An exception of `fn` becomes
// "Blocking task failed: ...".
template <typename T, typename Fn>
asio::awaitable<common::Result<T>> run_blocking(Fn fn) {
  auto executor = co_await asio::this_coro::executor;
  struct Shared {
    std::optional<common::Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  Signal signal(executor);
  Signal waiter = signal;
  // The signal (a timer of the caller's event loop) travels only inside the
  // handler posted back to that loop: the worker thread never destroys it,
  // since the loop may be gone by the time the thread ends.
  std::thread worker([shared, signal = std::move(signal), executor, fn = std::move(fn)]() mutable {
    common::Result<T> r = common::fail("Blocking task failed");
    try {
      r = fn();
    } catch (const std::exception& e) {
      r = common::fail(std::string("Blocking task failed: ") + e.what());
    }
    asio::post(executor, [shared, signal = std::move(signal), r = std::move(r)]() mutable {
      shared->result = std::move(r);
      signal.set();
    });
  });
  worker.detach();
  co_await waiter.wait();
  co_return std::move(*shared->result);
}

}  // namespace telvo::lib
