#include "client_cli/routes/tracked.h"

// g++ 12 pairs Asio's coroutine-frame operator delete with the global
// operator new when it inlines the frame allocation of a large coroutine,
// and warns about a mismatch that does not exist.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "auxiliary/files/config.h"
#include "client_cli/cli/async_runtime.h"
#include "client_cli/controller/controller.h"
#include "client_cli/routes/select.h"
#include "connections/identity/device_id.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/client.h"
#include "connections/store/history.h"
#include "connections/store/local_store.h"
#include "connections/store/saved_devices.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>

namespace telvo::launcher {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> copy_one_way(tcp::socket& from, tcp::socket& to) {
  char buffer[8192];
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (read_error || n == 0) break;
    auto [write_error, written] =
        co_await asio::async_write(to, asio::buffer(buffer, n), asio::as_tuple(asio::use_awaitable));
    if (write_error) break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> bridge_route(tcp::acceptor session_listener, tcp::acceptor route_listener) {
  auto [session_error, session] = co_await session_listener.async_accept(asio::as_tuple(asio::use_awaitable));
  if (session_error) co_return;
  auto [route_error, route] = co_await route_listener.async_accept(asio::as_tuple(asio::use_awaitable));
  if (route_error) co_return;
  using namespace asio::experimental::awaitable_operators;
  co_await (copy_one_way(session, route) && copy_one_way(route, session));
}

}  // namespace telvo::launcher

namespace telvo::connection_tracking {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using common::Result;

library::HistoryStatus outcome_status(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::Completed: return library::HistoryStatus::Completed;
    case SessionOutcome::Failed: return library::HistoryStatus::Failed;
    case SessionOutcome::Interrupted: return library::HistoryStatus::Interrupted;
  }
  return library::HistoryStatus::Failed;
}

std::string_view outcome_reason(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::Completed: return "session_closed";
    case SessionOutcome::Failed: return "session_error";
    case SessionOutcome::Interrupted: return "session_interrupted";
  }
  return "session_error";
}

std::uint64_t whole_seconds(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

namespace {

struct TrackedHistory {
  std::mutex mutex;
  std::optional<sqlite::BegunHistory> row;
  std::chrono::steady_clock::time_point started;
};

// Aborts the loopback bridge and the route's bridge when the run ends.
struct RouteBridges {
  relay::AbortHandle route;
  relay::AbortHandle loopback;
  ~RouteBridges() {
    loopback.abort();
    route.abort();
  }
};

Result<library::History> finalize_session(const sqlite::LocalStore& store, const connections::DeviceId& id,
                                          sqlite::BegunHistory row, std::uint64_t seconds, SessionOutcome outcome) {
  const std::string history_id = row.history.history_id;
  auto finalized =
      sqlite::finalize_history(store, id, history_id, seconds, outcome_status(outcome), outcome_reason(outcome));
  row.lease.reset();
  if (!finalized) return std::unexpected(finalized.error());
  auto rows = sqlite::list_history(store, id);
  if (!rows) return std::unexpected(rows.error());
  for (auto& entry : *rows) {
    if (entry.history_id == history_id) return std::move(entry);
  }
  return common::fail("Session history not found");
}

}  // namespace

asio::awaitable<Result<TrackedResult>> run_tracked_connection(TrackedInputs inputs, launcher::StopSignal stop,
                                                              asio::thread_pool& blocking) {
  using namespace asio::experimental::awaitable_operators;
  launcher::WorkerRequest& request = inputs.request;
  RouteBridges bridges;

  if (request.relay) {
    direct::RouteRequest route_request;
    route_request.relay = std::move(*request.relay);
    route_request.direct = request.direct;
    route_request.certificate_file = inputs.certificate_file;
    route_request.root = request.root;
    route_request.session_id = request.session_id;
    auto chosen = co_await (direct::select_route(std::move(route_request)) || stop.wait());
    if (chosen.index() == 1) co_return common::fail(std::string(kStoppedDuringRouteText));
    auto route = std::get<0>(std::move(chosen));
    if (!route) co_return std::unexpected(route.error());
    bridges.route = std::visit([](auto& tunnel) { return tunnel.bridge; }, *route);

    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor session_listener(executor);
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    session_listener.open(loopback.protocol(), ec);
    if (!ec) session_listener.bind(loopback, ec);
    if (!ec) session_listener.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint address;
    if (!ec) address = session_listener.local_endpoint(ec);
    if (ec) co_return common::fail(ec.message());
    request.endpoint = "127.0.0.1:" + std::to_string(address.port());
    tcp::acceptor route_listener = std::move(direct::route_listener(*route));
    bridges.loopback = relay::spawn_abortable(
        asio::make_strand(executor), launcher::bridge_route(std::move(session_listener), std::move(route_listener)));
  }

  files::FileTransferConfig transfer = files::default_transfer_config();

  std::shared_ptr<signaling::SignalingClient> reporter;
  if (!request.session_id.empty()) {
    auto open = [root = request.root] { return signaling::open_client(root); };
    auto client = co_await main::spawn_blocking(blocking, std::move(open));
    if (!client) co_return std::unexpected(client.error());
    reporter = std::make_shared<signaling::SignalingClient>(std::move(*client));
  }

  std::shared_ptr<const tls::ClientConfig> pinned;
  if (inputs.trusted_certificate) {
    auto load = [path = *inputs.trusted_certificate] { return lib::load_pinned_config(path); };
    auto config = co_await main::spawn_blocking(blocking, std::move(load));
    if (!config) co_return std::unexpected(config.error());
    pinned = std::move(*config);
  }

  auto device = connections::parse_device_id(request.id);
  if (!device) co_return std::unexpected(device.error());
  const connections::DeviceId id = *device;
  const sqlite::LocalStore store = sqlite::LocalStore::create(request.root);
  // A device saved meanwhile by another session is the device itself.
  auto save = [store, id] { return sqlite::ensure_saved_device(store, id, sqlite::default_device_name(id)); };
  if (auto saved = co_await main::spawn_blocking(blocking, std::move(save)); !saved) {
    co_return std::unexpected(saved.error());
  }

  auto slot = std::make_shared<TrackedHistory>();
  lib::ControllerOptions options;
  options.address = request.endpoint;
  options.password = request.password;
  options.tls_config = std::move(pinned);
  options.transfer_config = std::move(transfer);
  options.authenticated_hook = [slot, store, id, name = request.account_name, email = request.account_email,
                                reporter, session_id = request.session_id]() -> Result<void> {
    auto begun = sqlite::begin_history(store, id, library::SessionDirection::Outgoing, name, email);
    if (!begun) return std::unexpected(begun.error());
    {
      std::lock_guard lock(slot->mutex);
      slot->row = std::move(*begun);
      slot->started = std::chrono::steady_clock::now();
    }
    if (reporter) return signaling::send_connection_event(*reporter, session_id, "established", "");
    return {};
  };
  if (inputs.adjust_controller) inputs.adjust_controller(options);

  auto raced = co_await (lib::run_controller(std::move(options)) || stop.wait());
  SessionOutcome outcome = SessionOutcome::Interrupted;
  std::optional<std::string> error;
  if (raced.index() == 0) {
    auto& session = std::get<0>(raced);
    outcome = session ? SessionOutcome::Completed : SessionOutcome::Failed;
    if (!session) error = session.error().message();
  } else {
    error = std::string(kStoppedSessionText);
  }

  std::optional<sqlite::BegunHistory> row;
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(slot->mutex);
    row = std::move(slot->row);
    slot->row.reset();
    started = slot->started;
  }
  TrackedResult result;
  result.error = std::move(error);
  if (row) {
    const std::uint64_t seconds = whole_seconds(std::chrono::steady_clock::now() - started);
    auto close = [store, id, row = std::move(*row), seconds, outcome]() mutable {
      return finalize_session(store, id, std::move(row), seconds, outcome);
    };
    auto closed = co_await main::spawn_blocking(blocking, std::move(close));
    if (!closed) co_return std::unexpected(closed.error());
    result.history = std::move(*closed);
  }
  co_return result;
}

}  // namespace telvo::connection_tracking
