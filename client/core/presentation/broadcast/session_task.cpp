// The presenter's connection loop: one key for the whole broadcast, the
// first attempt that must succeed, and the retry rule after a loss.
#include "presentation/broadcast/connection.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo::presentation::broadcast {

namespace asio = boost::asio;

namespace {

class SystemSessionClock final : public SessionClock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) override {
    // The timer runs on the session's own executor. redirect_error puts a failed or cancelled wait
    // into the ignored code, so it ends the sleep without an exception.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  std::int64_t unix_ms() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
  }
};

void emit(TaskState& task, PresenterEvent event) { (void)task.in.events.try_send(std::move(event)); }

}  // namespace

std::shared_ptr<SessionClock> system_session_clock() { return std::make_shared<SystemSessionClock>(); }

asio::awaitable<common::Result<void>> session_task(SessionInputs inputs) {
  TaskState task;
  task.in = std::move(inputs);
  auto key = crypto::new_session_key(task.in.first_epoch);
  if (!key) co_return common::fail("No secure random source");
  task.current = *key;
  // task.in shares ownership of the clock, so the reference holds for the whole loop.
  SessionClock& clock = *task.in.clock;
  bool first_attempt = true;
  std::optional<std::chrono::steady_clock::time_point> outage_start;

  for (;;) {
    // A stop raised during the retry wait is seen here, before another connection is tried.
    if (task.in.flags->stop.load()) co_return common::Result<void>{};
    auto socket = co_await hub_client::connect_socket(task.in.credentials, task.in.presentation_id, "presenter",
                                                      std::nullopt, task.in.socket);
    if (!socket) {
      if (first_attempt) co_return std::unexpected(socket.error());
      // The limit is only checked after a failed attempt: failures 48 s and 50 s after the loss
      // are followed by another try, one at 52 s ends the broadcast. The result carries no error,
      // so run_network adds no ErrorEvent to the EndedEvent.
      if (outage_start && clock.now() - *outage_start > kOutageLimit) {
        emit(task, EndedEvent{"The connection to the presentation service was lost"});
        co_return common::Result<void>{};
      }
      emit(task, ReconnectingEvent{socket.error().chain_text()});
      co_await clock.sleep(kRetryInterval);
      continue;
    }
    first_attempt = false;
    // Each connection that succeeds gives the next loss the full limit again.
    outage_start.reset();
    emit(task, ConnectedEvent{});
    task.in.flags->key_frame_request.store(true);
    // Marks the current key as not yet delivered, so deliver_keys sends it to each watching
    // attendee again on this connection. This relies on 0 not being the epoch in use.
    for (auto& [id, wrap] : task.wraps) wrap.delivered_epoch = 0;
    Outcome outcome = co_await run_session(task, std::move(*socket));
    if (std::holds_alternative<Finished>(outcome)) co_return common::Result<void>{};
    if (auto* failed = std::get_if<Failed>(&outcome)) co_return std::unexpected(failed->error);
    if (!outage_start) outage_start = clock.now();
    // Finished and Failed have returned above, so Lost is what remains. Without a sleep here, the
    // first new attempt follows at once.
    emit(task, ReconnectingEvent{std::get<Lost>(outcome).reason});
  }
}

}  // namespace telvo::presentation::broadcast
