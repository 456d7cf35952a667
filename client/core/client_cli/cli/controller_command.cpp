// The `controller` command: one Controller session to an address, a Device
// ID through the development resolver, or a Remote ID; a run with a Device ID
// is tracked in the local store's history.
#include "client_cli/cli/commands.h"

// g++ 12 pairs Asio's coroutine-frame operator delete with the global
// operator new when it inlines the frame allocation of a large coroutine,
// and warns about a mismatch that does not exist.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "auxiliary/files/config.h"
#include "client_cli/controller/controller.h"
#include "common/log.h"
#include "connections/identity/device_id.h"
#include "connections/store/history.h"
#include "connections/store/local_store.h"
#include "connections/store/saved_devices.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>

namespace telvo::main {
namespace {

namespace asio = boost::asio;
using common::Result;

// The history row of a tracked run, put here by the session hook once the
// session is established and taken out when the session has ended.
struct TrackingSlot {
  std::mutex mutex;
  std::optional<sqlite::BegunHistory> row;
  std::chrono::steady_clock::time_point started;
};

struct Finalized {
  std::string history_id;
};

// Closes the row with the session's outcome and reads it back; the lease is
// released once the row is final.
Result<Finalized> finalize_row(const sqlite::LocalStore& store, const connections::DeviceId& id,
                               sqlite::BegunHistory row, std::uint64_t seconds, bool succeeded) {
  const std::string history_id = row.history.history_id;
  auto finalized = sqlite::finalize_history(
      store, id, history_id, seconds,
      succeeded ? library::HistoryStatus::Completed : library::HistoryStatus::Failed,
      succeeded ? "session_closed" : "session_error");
  if (!finalized) return std::unexpected(finalized.error());
  row.lease.reset();
  auto rows = sqlite::list_history(store, id);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& entry : *rows) {
    if (entry.history_id == history_id) return Finalized{history_id};
  }
  // The store lost a row it has just written: nothing sensible can follow.
  std::fputs("just finalized session\n", stderr);
  std::abort();
}

asio::awaitable<Result<std::shared_ptr<const tls::ClientConfig>>> pinned_config(
    CommandContext& context, const std::filesystem::path& path) {
  auto step = [path] { return lib::load_pinned_config(path); };
  co_return co_await spawn_blocking(context.runtime.blocking(), std::move(step));
}

asio::awaitable<Result<void>> run_tracked(lib::ControllerOptions options,
                                          const std::optional<std::filesystem::path>& trust_cert,
                                          const connections::DeviceId& id,
                                          const std::filesystem::path& data_dir,
                                          CommandContext& context) {
  if (trust_cert) {
    auto config = co_await pinned_config(context, *trust_cert);
    if (!config) {
      co_return common::fail("Cannot read trusted host certificate: " + trust_cert->string(),
                             config.error());
    }
    options.tls_config = std::move(*config);
  }

  const sqlite::LocalStore store = sqlite::LocalStore::create(data_dir);
  // Another session that saves the device at the same moment is no failure.
  auto save = [store, id] {
    return sqlite::ensure_saved_device(store, id, sqlite::default_device_name(id));
  };
  if (auto saved = co_await spawn_blocking(context.runtime.blocking(), std::move(save)); !saved) {
    co_return saved;
  }

  auto slot = std::make_shared<TrackingSlot>();
  options.authenticated_hook = [slot, store, id]() -> Result<void> {
    auto begun = sqlite::begin_history(store, id, library::SessionDirection::Outgoing, "", "");
    if (!begun) return std::unexpected(begun.error());
    std::lock_guard lock(slot->mutex);
    slot->started = std::chrono::steady_clock::now();
    slot->row = std::move(*begun);
    return {};
  };

  // The command's stop signal never fires, so the session always ends by
  // itself.
  Result<void> session = co_await lib::run_controller(std::move(options));

  std::optional<sqlite::BegunHistory> row;
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(slot->mutex);
    row = std::move(slot->row);
    slot->row.reset();
    started = slot->started;
  }

  std::optional<Finalized> finalized;
  if (row) {
    const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    auto step = [store, id, row = std::move(*row), seconds, ok = session.has_value()]() mutable {
      return finalize_row(store, id, std::move(row), seconds, ok);
    };
    auto closed = co_await spawn_blocking(context.runtime.blocking(), std::move(step));
    if (!closed) co_return std::unexpected(closed.error());
    finalized = std::move(*closed);
  }

  if (!session) co_return common::fail(session.error().message());
  if (finalized) {
    context.out << "Session history saved: " << finalized->history_id << '\n' << std::flush;
  }
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> run_controller_command(const Cli& cli,
                                                     const CliCommand::Controller& command,
                                                     CommandContext& context) {
  std::optional<connections::DeviceId> device_id;
  std::filesystem::path data_dir;
  if (command.device_id) {
    auto parsed = connections::parse_device_id(*command.device_id);
    if (!parsed) co_return std::unexpected(parsed.error());
    device_id = std::move(*parsed);
    auto resolved_dir = resolve_data_dir(cli);
    if (!resolved_dir) co_return std::unexpected(resolved_dir.error());
    data_dir = std::move(*resolved_dir);
  }

  std::string address;
  if (device_id) {
    auto resolved = co_await resolve_device_address(context, *device_id, data_dir, command.resolver_config);
    if (!resolved) co_return std::unexpected(resolved.error());
    address = std::move(*resolved);
  } else {
    address = command.connect.value_or(std::string(kDefaultConnectAddress));
  }
  common::log::logger("telvo_cli")
      ->info("Starting remote desktop Controller connecting to {}", address);

  lib::ControllerOptions options;
  options.address = address;
  options.password = command.password;
  options.transfer_config = files::default_transfer_config();
  if (command.receive_dir) options.transfer_config.receive_dir = *command.receive_dir;
  options.headless = command.headless;
  options.max_frames = command.max_frames;

  if (device_id) co_return co_await run_tracked(std::move(options), command.trust_cert, *device_id, data_dir, context);

  if (command.trust_cert) {
    auto config = co_await pinned_config(context, *command.trust_cert);
    if (!config) co_return std::unexpected(config.error());
    options.tls_config = std::move(*config);
  }
  co_return co_await lib::run_controller(std::move(options));
}

}  // namespace telvo::main
