// Wakes a hub session's wait from other threads: a media entry, a command
// or a voice frame arrived, or the session's own reader has news. The
// session awaits `timer`; a wake-up cancels it on the timer's executor.
// Once disarmed, late wake-ups (of encoder or window threads) go nowhere,
// so they never touch a runtime that is gone.
//
//   auto wake = std::make_shared<hub_client::Wake>(executor);
//   commands.set_waker([wake] { wake->notify_from_any_thread(); });
//   ... co_await wake->timer.async_wait(...);
//   commands.set_waker({});
//   wake->disarm();
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>

namespace telvo::presentation::hub_client {

class Wake : public std::enable_shared_from_this<Wake> {
public:
  explicit Wake(boost::asio::any_io_executor executor);
  // Any thread: cancels the timer's wait, unless disarmed.
  void notify_from_any_thread();
  // Any thread: later notifications do nothing.
  void disarm();
  // Awaited and cancelled on the session's executor only.
  boost::asio::steady_timer timer;

private:
  std::mutex mutex_;
  bool armed_ = true;
};

}  // namespace telvo::presentation::hub_client
