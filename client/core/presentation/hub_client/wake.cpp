/*
 * Wake-ups are posted to the timer's executor through a weak pointer, so a queued one neither
 * keeps the object alive nor touches it once destroyed.
 */
#include "presentation/hub_client/wake.h"

#include <boost/asio/post.hpp>

namespace telvo::presentation::hub_client {

Wake::Wake(boost::asio::any_io_executor executor) : timer(executor) {}

void Wake::notify_from_any_thread() {
  std::lock_guard lock(mutex_);
  if (!armed_) return;
  boost::asio::post(timer.get_executor(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timer.cancel();
  });
}

void Wake::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

}  // namespace telvo::presentation::hub_client
