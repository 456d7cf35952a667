// A time limit on one stream operation of a Host connection: when the limit
// passes first, the connection is closed, which makes the pending operation
// fail; the caller learns that the limit was the reason. Runs on the
// stream's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace telvo::lib {

template <typename T>
struct DeadlineResult {
  T value;
  bool timed_out;
};

// `close` ends the connection (HostStream::close, or closing a bare socket).
template <typename T, typename Close>
boost::asio::awaitable<DeadlineResult<T>> with_deadline(std::chrono::milliseconds limit, Close close,
                                                        boost::asio::awaitable<T> operation) {
  auto executor = co_await boost::asio::this_coro::executor;
  struct Flags {
    bool pending = true;
    bool fired = false;
  };
  auto flags = std::make_shared<Flags>();
  boost::asio::steady_timer timer(executor, limit);
  timer.async_wait([flags, close](const boost::system::error_code& ec) mutable {
    // Same executor as the operation: `pending` is false once it returned,
    // so a late expiry never closes a connection that is still in use.
    if (ec || !flags->pending) return;
    flags->fired = true;
    close();
  });
  T value = co_await std::move(operation);
  flags->pending = false;
  timer.cancel();
  co_return DeadlineResult<T>{std::move(value), flags->fired};
}

}  // namespace telvo::lib
