// Blocking work of a Host session, awaited from the session's coroutines
// without blocking their executor: the capture worker on a thread of its own
// (it lives as long as the session), short jobs (host-service requests, show
// desktop, password checks) on a pool of reused threads.
//
//   ThreadJob job("capture-worker", [=] { run_capture_worker(inputs); });
//   ...
//   co_await job.wait();                        // resumes once it returned
//   auto reply = co_await run_blocking("host-status", [=] { return client->query_status(); });
//   if (!reply) ... the job failed: reply.error()
//
// A job whose waiter goes away (an abandoned session) keeps running to its
// end; everything it touches must be owned by the job.
#pragma once

#include "common/error.h"
#include "common/thread_name.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace telvo::lib {

namespace detail {
void note_failed_job(const std::string& name, std::exception_ptr error);
}

// A worker thread of one session. Creating it throws std::system_error when
// the system has no thread to give.
class ThreadJob {
public:
  ThreadJob(std::string name, std::function<void()> work) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = std::move(name), work = std::move(work)] {
      common::set_current_thread_name(name);
      // A failing worker ends its own job, never the process.
      try {
        work();
      } catch (...) {
        detail::note_failed_job(name, std::current_exception());
      }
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

// The Host's pool of blocking threads, shared by every session of the
// process: a fixed number of threads that are reused, so that work coming and
// going neither creates threads nor leaves their memory behind.
boost::asio::thread_pool& blocking_pool();
inline constexpr std::size_t kBlockingThreads = 8;

// The password checks of every listener run: each takes about 19 MiB and
// tens of milliseconds, so only this many run at once and the others wait
// their turn (within their connection's pre-authentication limits).
boost::asio::thread_pool& verification_pool();
inline constexpr std::size_t kVerificationThreads = 2;

// The outcome of one blocking job: the work's own result, or why the job did
// not complete (it threw; the text is "Blocking task failed: " + what).
template <typename R>
using BlockingResult = std::expected<R, common::Error>;

namespace detail {
common::Error blocking_failure(std::exception_ptr error);

template <typename R, typename F>
BlockingResult<R> run_caught(F& work) {
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (...) {
    return std::unexpected(blocking_failure(std::current_exception()));
  }
}
}  // namespace detail

// Runs `work` on `pool` (the Host's blocking pool unless named) and returns
// its result, or the failure of the job. Not a coroutine itself: the work is
// moved straight into the job, and the result comes back through the
// awaiting coroutine's executor.
template <typename F>
auto run_blocking(std::string name, F work, boost::asio::thread_pool& pool = blocking_pool()) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Out = BlockingResult<R>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Out)>(
      [](auto handler, std::string name, F work, asio::thread_pool* pool) {
        auto executor = asio::get_associated_executor(handler);
        asio::post(*pool, [name = std::move(name), handler = std::move(handler), work = std::move(work),
                           executor]() mutable {
          common::set_current_thread_name(name);
          Out result = detail::run_caught<R>(work);
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(name), std::move(work), &pool);
}

}  // namespace telvo::lib
