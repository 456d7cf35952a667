// The session's outgoing channel (common/channel.h) seen from the Asio
// runtime: a receiver that waits without blocking the event loop, and a send
// for session tasks that waits for room while letting the loop run.
#pragma once

#include "common/channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace telvo::lib {

namespace asio = boost::asio;

// Owns the Receiver and wakes the waiting task when a message arrives or the
// last sender goes. The waker posts to the executor, so the task only ever
// runs on its own thread; a wake that comes while the task is busy is not
// lost, because recv() looks at the queue before it waits.
template <typename T>
class AsyncReceiver {
public:
  AsyncReceiver(asio::any_io_executor executor, common::Receiver<T> receiver)
      : receiver_(std::move(receiver)),
        wake_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max())) {
    std::weak_ptr<asio::steady_timer> weak = wake_;
    receiver_.set_waker([executor, weak] {
      asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
  }
  ~AsyncReceiver() { receiver_.set_waker({}); }
  AsyncReceiver(const AsyncReceiver&) = delete;
  AsyncReceiver& operator=(const AsyncReceiver&) = delete;

  // The next message; nullopt once every sender is gone and all is read, or
  // when the wait was cancelled.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto item = receiver_.try_recv()) co_return item;
      if (receiver_.is_closed()) co_return std::nullopt;
      wake_->expires_at(asio::steady_timer::time_point::max());
      // Cancelled by a wake-up or by the task's own cancellation; the
      // latter is read below.
      co_await wake_->async_wait(asio::as_tuple(asio::use_awaitable));
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    }
  }

  common::Receiver<T>& receiver() { return receiver_; }

private:
  common::Receiver<T> receiver_;
  std::shared_ptr<asio::steady_timer> wake_;
};

// Sends from a session task: waits for room in 2 ms naps so that the event
// loop (and the writer that makes the room) keeps running; `while_waiting`
// runs in each nap (the viewer drains its frames there). False when the
// receiver is gone.
template <typename T>
asio::awaitable<bool> send_async(const common::Sender<T>& sender, T value,
                                 const std::function<void()>& while_waiting = {}) {
  for (;;) {
    switch (sender.try_send_keep(value)) {
      case common::TrySend::Ok: co_return true;
      case common::TrySend::Closed: co_return false;
      case common::TrySend::Full: break;
    }
    if (while_waiting) while_waiting();
    asio::steady_timer nap(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await nap.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace telvo::lib
