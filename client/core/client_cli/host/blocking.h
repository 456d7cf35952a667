// Blocking work of a Host session (the capture worker, host-service
// requests, show desktop) on operating-system threads of its own, awaited
// from the session's coroutines without blocking their executor.
//
//   ThreadJob job("capture-worker", [=] { run_capture_worker(inputs); });
//   ...
//   co_await job.wait();                        // resumes once it returned
//   auto reply = co_await run_blocking([=] { return client->query_status(); });
//
// A job whose waiter goes away (an abandoned session) keeps running to its
// end on its own thread; everything it touches must be owned by the job.
#pragma once

#include "common/thread_name.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace telvo::lib {

class ThreadJob {
public:
  ThreadJob(std::string name, std::function<void()> work) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = std::move(name), work = std::move(work)] {
      common::set_current_thread_name(name);
      work();
      std::function<void()> notify;
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
        notify = std::move(state->notify);
      }
      if (notify) notify();
    });
  }
  ThreadJob(const ThreadJob&) = delete;
  ThreadJob& operator=(const ThreadJob&) = delete;
  // Never waits: a job still running is left to finish on its own.
  ~ThreadJob() {
    if (thread_.joinable()) thread_.detach();
  }

  bool done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Resumes on the calling coroutine's executor once the work has returned.
  boost::asio::awaitable<void> wait() {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_at(asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->done) {
        state_->notify = [executor, weak = std::weak_ptr(timer)] {
          asio::post(executor, [weak] {
            if (auto t = weak.lock()) t->cancel();
          });
        };
      }
    }
    while (!done()) {
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (thread_.joinable()) thread_.join();
  }

private:
  struct State {
    std::mutex mutex;
    bool done = false;
    std::function<void()> notify;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Runs `work` on a thread of its own and returns its result. Not a
// coroutine itself: the work is moved straight into its thread, and the
// result comes back through the awaiting coroutine's executor.
template <typename F>
auto run_blocking(std::string name, F work) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Signature = std::conditional_t<std::is_void_v<R>, void(), void(R)>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      [](auto handler, std::string name, F work) {
        auto executor = asio::get_associated_executor(handler);
        std::thread([name = std::move(name), handler = std::move(handler), work = std::move(work),
                     executor]() mutable {
          common::set_current_thread_name(name);
          if constexpr (std::is_void_v<R>) {
            work();
            asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
          } else {
            R result = work();
            asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          }
        }).detach();
      },
      asio::use_awaitable, std::move(name), std::move(work));
}

}  // namespace telvo::lib
