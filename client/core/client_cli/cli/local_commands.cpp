// The user commands that work on the local data folder only:
// export-certificate, identity and library.
#include "client_cli/cli/commands.h"

#include "common/atomic_file.h"
#include "connections/identity/data_dir.h"
#include "connections/identity/device_id.h"
#include "connections/identity/identity.h"
#include "connections/store/library_command.h"
#include "connections/signaling/client.h"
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

// The Remote ID that the online service registered for this installation
// when there is one (read through the service client, which creates or
// updates its state as every open does), else the installation's Device ID.
// A state whose credentials this user cannot unseal still shows its Remote
// ID, which is no secret.
Result<connections::DeviceId> shown_identity(const std::filesystem::path& data_dir) {
  auto client = signaling::open_client(data_dir);
  if (!client) {
    auto stored = signaling::read_stored_remote_id(data_dir);
    if (stored && *stored) return **stored;
    return std::unexpected(client.error());
  }
  if (client->id && client->id->is_remote_id()) return *client->id;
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
