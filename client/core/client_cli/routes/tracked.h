// The tracked outgoing connection of a session worker: the route to the
// Host (straight to the request's endpoint, or the chosen direct or relay
// route behind a loopback endpoint), the saved device, the Controller
// session raced against the stop request, and the history row from the
// moment the session is authenticated to its end.
//
// Include only in worker sources (pulls in Asio).
#pragma once

#include "client_cli/workers/records.h"
#include "client_cli/workers/stop_signal.h"
#include "common/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::lib {
struct ControllerOptions;
}

namespace telvo::connection_tracking {

inline constexpr std::string_view kStoppedDuringRouteText = "Launcher closed during route selection";
inline constexpr std::string_view kStoppedSessionText = "Launcher closed; remote session stopped";

// How the session ended, as its history row records it.
enum class SessionOutcome { Completed, Failed, Interrupted };
library::HistoryStatus outcome_status(SessionOutcome outcome);
std::string_view outcome_reason(SessionOutcome outcome);

// Whole seconds of a session, fractions dropped.
std::uint64_t whole_seconds(std::chrono::steady_clock::duration elapsed);

struct TrackedInputs {
  launcher::WorkerRequest request;
  // The Host's certificate for the route choice's direct candidates.
  std::optional<std::filesystem::path> certificate_file;
  // The certificate the Controller session pins the Host to.
  std::optional<std::filesystem::path> trusted_certificate;
  // Test seam: adjusts the Controller session's options before it starts.
  std::function<void(lib::ControllerOptions&)> adjust_controller;
};

struct TrackedResult {
  std::optional<library::History> history;
  std::optional<std::string> error;
};

boost::asio::awaitable<common::Result<TrackedResult>> run_tracked_connection(TrackedInputs inputs,
                                                                             launcher::StopSignal stop,
                                                                             boost::asio::thread_pool& blocking);

}  // namespace telvo::connection_tracking

namespace telvo::launcher {

// The loopback bridge: one connection accepted on `session_listener` (the
// Controller session's) joined to the route's one connection on
// `route_listener`, bytes copied both ways until both directions ended.
boost::asio::awaitable<void> bridge_route(boost::asio::ip::tcp::acceptor session_listener,
                                          boost::asio::ip::tcp::acceptor route_listener);

}  // namespace telvo::launcher
