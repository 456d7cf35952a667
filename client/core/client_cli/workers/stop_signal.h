// The stop request of a worker: fired once from the standard-input watcher
// thread, awaited by the worker's tasks. Once fired it stays fired, so a
// wait that starts later returns at once.
//
// Include only in worker and route sources (pulls in Asio).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

namespace telvo::launcher {

class StopSignal {
public:
  explicit StopSignal(boost::asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

  // Any thread, any number of times.
  void fire() const {
    state_->fired = true;
    state_->channel.try_send(boost::system::error_code{});
  }
  bool fired() const { return state_->fired; }

  // Completes once the signal has fired.
  boost::asio::awaitable<void> wait() const {
    auto state = state_;
    while (!state->fired) {
      co_await state->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

private:
  struct State {
    explicit State(boost::asio::any_io_executor executor) : channel(executor, 1) {}
    std::atomic<bool> fired{false};
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  };
  std::shared_ptr<State> state_;
};

}  // namespace telvo::launcher
