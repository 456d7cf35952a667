/*
 * Relays events and commands through a second pair of unbounded channels, with one thread for each
 * direction. The constructor starts both threads, the take calls hand the session its ends, and
 * stop() winds both threads down.
 */
#include "client_cli/presentation/watch_bridge.h"

#include <chrono>

namespace telvo::presentation {

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
// How often the command thread looks at its stop flag while no command comes.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

WatchBridge::WatchBridge(common::Sender<watch::WatchEvent> events, common::Receiver<watch::WatchCommand> commands) {
  auto [event_tx, event_rx] = common::make_channel<watch::WatchEvent>(kUnbounded);
  auto [command_tx, command_rx] = common::make_channel<watch::WatchCommand>(kUnbounded);
  session_events_ = std::move(event_tx);
  session_commands_ = std::move(command_rx);
  events_thread_ = std::thread([rx = std::move(event_rx), this, out = std::move(events)]() mutable {
    while (auto e = rx.recv()) {
      // Set before the event is sent on, so whoever receives it already finds saw_watching() true.
      if (auto* state = std::get_if<watch::StateEvent>(&*e); state && state->state == "watching") watched_.store(true);
      if (!out.send(std::move(*e))) break;
    }
  });
  commands_thread_ = std::thread([this, in = std::move(commands), tx = std::move(command_tx)]() mutable {
    while (!stop_.load()) {
      auto c = in.recv_for(kStopCheck);
      // No command means either a timeout or a closed channel; only the latter ends the loop.
      if (!c) {
        if (in.is_closed()) break;
        continue;
      }
      if (!tx.send(std::move(*c))) break;
    }
  });
}

WatchBridge::~WatchBridge() { stop(); }

common::Sender<watch::WatchEvent> WatchBridge::take_session_events() { return std::move(session_events_); }

common::Receiver<watch::WatchCommand> WatchBridge::take_session_commands() { return std::move(session_commands_); }

void WatchBridge::stop() {
  stop_.store(true);
  // An event sender that was never taken would keep recv() waiting and the join below from
  // returning. A second call, as from the destructor, finds nothing left to join.
  session_events_ = {};
  { auto gone = std::move(session_commands_); }
  if (commands_thread_.joinable()) commands_thread_.join();
  if (events_thread_.joinable()) events_thread_.join();
}

}  // namespace telvo::presentation
