// Runs one coroutine to completion on a fresh io_context and returns its value.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace telvo::framed::testing {

template <typename T>
T run_awaitable(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  context.restart();
  return future.get();
}

}  // namespace telvo::framed::testing
