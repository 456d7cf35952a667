// The user commands that work on the local data folder only:
// export-certificate, identity and library.
#include "client_cli/cli/commands.h"

#include "common/atomic_file.h"
#include "connections/identity/data_dir.h"
#include "connections/identity/device_id.h"
#include "connections/identity/identity.h"
#include "connections/store/library_command.h"
#include "connections/signaling/stored_state.h"
#include "transport/tls.h"

#include <ostream>

namespace telvo::main {

namespace asio = boost::asio;
using common::Result;

Result<std::filesystem::path> resolve_data_dir(const Cli& cli) {
  if (cli.data_dir) return *cli.data_dir;
  return connections::default_data_dir();
}

asio::awaitable<Result<void>> run_export_certificate(const Cli& cli,
                                                     const CliCommand::ExportCertificate& command,
                                                     CommandContext& context) {
  auto data_dir = resolve_data_dir(cli);
  if (!data_dir) co_return std::unexpected(data_dir.error());
  auto step = [config = connections::config_dir(*data_dir),
               output = command.output]() -> Result<void> {
    auto identity = tls::load_or_create_host_identity(config);
    if (!identity) return std::unexpected(identity.error());
    return tls::store_trusted_certificate(output, identity->cert_der);
  };
  auto exported = co_await spawn_blocking(context.runtime.blocking(), std::move(step));
  if (!exported) co_return exported;
  context.out << "Public host certificate exported. Transfer it through a trusted channel.\n"
              << std::flush;
  co_return Result<void>{};
}

namespace {

// The nine-digit Remote ID that the online service registered for this
// installation, from the signaling client's saved state. The ID is a plain
// field: reading it needs no credential key, so it shows even while the
// sealed tokens cannot be opened.
Result<std::optional<connections::DeviceId>> registered_remote_id(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(connections::config_dir(data_dir) / "signaling.json", ec) && !ec) {
    return std::nullopt;
  }
  auto lock = common::FileLock::acquire(signaling::state_lock_path(data_dir));
  if (!lock) return std::unexpected(lock.error());
  auto state = signaling::read_state_file_sealed(data_dir);
  if (!state) return std::unexpected(state.error());
  if (*state && (*state)->id && (*state)->id->is_remote_id()) return (*state)->id;
  return std::nullopt;
}

// The Remote ID when registered, else the installation's Device ID.
Result<connections::DeviceId> shown_identity(const std::filesystem::path& data_dir) {
  auto remote = registered_remote_id(data_dir);
  if (!remote) return std::unexpected(remote.error());
  if (*remote) return **remote;
  return connections::load_or_create_identity(data_dir);
}

}  // namespace

asio::awaitable<Result<void>> run_identity(const Cli& cli, CommandContext& context) {
  auto data_dir = resolve_data_dir(cli);
  if (!data_dir) co_return std::unexpected(data_dir.error());
  auto step = [dir = *data_dir] { return shown_identity(dir); };
  auto id = co_await spawn_blocking(context.runtime.blocking(), std::move(step));
  if (!id) co_return std::unexpected(id.error());
  context.out << connections::format_device_id(*id) << '\n' << std::flush;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> run_library(const Cli& cli, const CliCommand::Library& command,
                                          CommandContext& context) {
  auto data_dir = resolve_data_dir(cli);
  if (!data_dir) co_return std::unexpected(data_dir.error());
  auto step = [dir = *data_dir, library = command.command] { return run_library_command(dir, library); };
  auto text = co_await spawn_blocking(context.runtime.blocking(), std::move(step));
  if (!text) co_return std::unexpected(text.error());
  // Only a successful command prints anything on standard output.
  context.out << *text << std::flush;
  co_return Result<void>{};
}

}  // namespace telvo::main
