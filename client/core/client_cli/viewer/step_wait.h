// The viewer loop's wait between two steps, on the Asio runtime. After the
// fixed pause a step follows at once when anything may have changed; while
// nothing happens the loop sleeps until a frame or a message arrives, the
// window's toolkit has an event or a timer due, or the idle limit is reached
// (what the step polls without a wake-up of its own, such as the file
// engine's shared-file list, is looked at no later than that).
// Include only in session sources (pulls in Asio).
#pragma once

#include "client_cli/viewer/window.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace telvo::lib {

inline constexpr std::chrono::milliseconds kViewerIdleLimit{100};

class StepWaker {
public:
  explicit StepWaker(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), wake_(std::make_shared<boost::asio::steady_timer>(executor_)) {}

  // For Receiver::set_waker of a channel the loop drains: each arrival (and
  // the last sender going) ends a wait. May be called from any thread.
  std::function<void()> waker() const {
    return [executor = executor_, weak = std::weak_ptr(wake_)] {
      boost::asio::post(executor, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    };
  }

  // Waits as described above; returns at once when `sources` is absent (the
  // window cannot tell) or ready, and when a descriptor cannot be watched.
  boost::asio::awaitable<void> wait(std::optional<viewer_window::WakeSources> sources,
                                    std::chrono::milliseconds limit = kViewerIdleLimit) {
    if (!sources || sources->ready) co_return;
    auto span = limit;
    if (sources->due_in) span = std::min(span, *sources->due_in);
    if (span <= std::chrono::milliseconds::zero()) co_return;
    std::vector<int> fds = std::move(sources->read_fds);
    std::sort(fds.begin(), fds.end());
    fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
    std::vector<std::unique_ptr<Watch>> watches;
    for (int fd : fds) {
      auto watch = std::make_unique<Watch>(executor_);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) co_return;
      watch->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                   [weak = std::weak_ptr(wake_)](const boost::system::error_code& e) {
                                     if (e) return;
                                     if (auto timer = weak.lock()) timer->cancel();
                                   });
      watches.push_back(std::move(watch));
    }
    wake_->expires_after(span);
    co_await wake_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

private:
  // A descriptor of the toolkit watched for one wait; handed back, never
  // closed, however the wait ends.
  struct Watch {
    explicit Watch(const boost::asio::any_io_executor& executor) : descriptor(executor) {}
    ~Watch() {
      if (descriptor.is_open()) (void)descriptor.release();
    }
    boost::asio::posix::stream_descriptor descriptor;
  };

  boost::asio::any_io_executor executor_;
  std::shared_ptr<boost::asio::steady_timer> wake_;
};

}  // namespace telvo::lib
