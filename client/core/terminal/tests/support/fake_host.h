// The Host's side of a remote console session, in memory: messages for the
// Controller to read (closing the connection when asked) and a record of what
// the Controller wrote.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <stdexcept>
#include <vector>

#include "terminal/client.h"

namespace telvo::terminal::testing {

class FakeHost {
public:
  explicit FakeHost(boost::asio::io_context& context)
      : context_(context), incoming_(std::make_shared<Channel>(context, 1000)) {}

  void send(SessionMessage message) { incoming_->try_send(boost::system::error_code{}, std::move(message)); }
  // The Controller reads what was sent, then Connection closed.
  void drop_connection() { incoming_->close(); }
  // Writes after the first `count` fail with a broken pipe, or throw.
  void fail_writes_after(std::size_t count, bool throw_instead = false) {
    fail_after_ = count;
    throw_ = throw_instead;
  }

  const std::vector<SessionMessage>& written() const { return written_; }

  client::SessionIo io() {
    auto incoming = incoming_;
    return client::SessionIo{
        [incoming]() -> boost::asio::awaitable<std::expected<SessionMessage, framed::TransportError>> {
          auto [ec, message] = co_await incoming->async_receive(
              boost::asio::as_tuple(boost::asio::use_awaitable));
          if (ec == boost::asio::experimental::error::channel_closed) {
            co_return std::unexpected(framed::TransportError::connection_closed());
          }
          if (ec) co_return std::unexpected(framed::TransportError::io(ec, ec.message()));
          co_return std::move(message);
        },
        [this](const SessionMessage& message)
            -> boost::asio::awaitable<std::expected<void, framed::TransportError>> {
          if (written_.size() >= fail_after_) {
            if (throw_) throw std::runtime_error("boom");
            co_return std::unexpected(framed::TransportError::io(
                std::make_error_code(std::errc::broken_pipe), "Broken pipe"));
          }
          written_.push_back(message);
          co_return std::expected<void, framed::TransportError>{};
        },
    };
  }

  // Waits on the io_context until `ready` holds (checked every 5 ms).
  template <typename Predicate>
  boost::asio::awaitable<void> until(Predicate ready) {
    boost::asio::steady_timer timer(context_);
    while (!ready()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

private:
  using Channel = boost::asio::experimental::channel<void(boost::system::error_code, SessionMessage)>;
  boost::asio::io_context& context_;
  std::shared_ptr<Channel> incoming_;
  std::vector<SessionMessage> written_;
  std::size_t fail_after_ = SIZE_MAX;
  bool throw_ = false;
};

}  // namespace telvo::terminal::testing
