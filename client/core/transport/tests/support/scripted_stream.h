// An in-memory Asio stream for frame tests and fuzzing: reads come from a
// prepared byte string (in chunks of at most `read_chunk`, then `end_error`),
// writes are recorded with the operation sequence, and failures can be
// scripted.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvo::framed::testing {

// Implements the read and write calls that Asio's composed operations need, plus a flush. Each
// call does its work on the in-memory vectors at once and only posts the completion. Operations
// capture `this`, so the stream must stay in place until they complete.
class ScriptedStream {
public:
  using executor_type = boost::asio::any_io_executor;

  explicit ScriptedStream(executor_type executor, std::vector<std::uint8_t> input = {})
      : executor_(std::move(executor)), input(std::move(input)) {}

  executor_type get_executor() const { return executor_; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    // async_initiate turns the token into a handler, so the same code serves use_awaitable and the
    // tokens Asio's composed operations pass.
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          boost::system::error_code ec;
          std::size_t n = 0;
          largest_read = std::max(largest_read, boost::asio::buffer_size(buffers));
          // The scripted end shows only once the input is used up: remaining bytes are delivered
          // first without an error, and the next read gets end_error.
          if (consumed == input.size()) {
            ec = end_error;
          } else {
            const std::size_t room = std::min({input.size() - consumed, read_chunk,
                                               boost::asio::buffer_size(buffers)});
            n = boost::asio::buffer_copy(buffers, boost::asio::buffer(input.data() + consumed, room));
            consumed += n;
          }
          // Posted, never called inline, because Asio requires that a handler does not run inside
          // the initiating call. It is moved along since handlers may be move-only.
          boost::asio::post(executor_, [handler = std::move(handler), ec, n]() mutable {
            std::move(handler)(ec, n);
          });
        },
        token);
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          boost::system::error_code ec;
          std::size_t n = 0;
          // The threshold is tested before a write and does not split it. With chunks of 3 and a
          // threshold of 4, two writes pass and 6 bytes are recorded before the third fails.
          if (write_error && written.size() >= fail_writes_after) {
            ec = write_error;
          } else if (!accept_nothing) {
            n = std::min(boost::asio::buffer_size(buffers), write_chunk);
            const std::size_t old = written.size();
            written.resize(old + n);
            boost::asio::buffer_copy(boost::asio::buffer(written.data() + old, n), buffers);
          }
          // Writes that failed or took nothing leave no entry, so the log shows only bytes that
          // were accepted.
          if (n > 0) operations.push_back("write " + std::to_string(n));
          boost::asio::post(executor_, [handler = std::move(handler), ec, n]() mutable {
            std::move(handler)(ec, n);
          });
        },
        token);
  }

  template <typename Token>
  auto async_flush(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          // Logged even when flush_error is set, so the log tells that a flush was tried, not that
          // it succeeded.
          operations.push_back("flush");
          boost::asio::post(executor_, [handler = std::move(handler), ec = flush_error]() mutable {
            std::move(handler)(ec);
          });
        },
        token);
  }

private:
  executor_type executor_;

public:
  // Read side.
  std::vector<std::uint8_t> input;
  std::size_t consumed = 0;
  // The largest buffer a read offered: what the reader had allocated ahead
  // of the bytes.
  std::size_t largest_read = 0;
  std::size_t read_chunk = SIZE_MAX;
  boost::system::error_code end_error = boost::asio::error::eof;
  // Write side.
  std::vector<std::uint8_t> written;
  std::vector<std::string> operations;
  std::size_t write_chunk = SIZE_MAX;
  // Writes complete with zero bytes and no error; a write_error that applies takes precedence.
  bool accept_nothing = false;
  boost::system::error_code write_error;
  std::size_t fail_writes_after = 0;  // bytes written before write_error applies
  boost::system::error_code flush_error;
};

}  // namespace telvo::framed::testing
