// The user commands that run a session: host and controller.
#include "client_cli/cli/commands.h"

#include "auxiliary/files/config.h"
#include "client_cli/host/bind_listener.h"
#include "client_cli/controller/controller.h"
#include "client_cli/host/options.h"
#include "common/log.h"
#include "connections/identity/data_dir.h"
#include "connections/identity/device_id.h"
#include "transport/tls.h"

#include <spdlog/logger.h>

namespace telvo::main {

namespace asio = boost::asio;
using common::Result;

asio::awaitable<Result<void>> run_host_command(const Cli& cli, const CliCommand::Host& command,
                                               CommandContext& context) {
  common::log::logger("telvo_cli")->info("Starting remote desktop Host on {}", command.bind);

  files::FileTransferConfig transfer = files::default_transfer_config();
  if (command.receive_dir) transfer.receive_dir = *command.receive_dir;
  transfer.share_dir = command.share_dir;
  transfer.transfers_enabled = !command.disable_file_transfer;
  transfer.restrict_file_navigation = command.restrict_file_navigation;

  // The identity exists before anything listens.
  tls::ServerConfigPtr server;
  if (command.tls) {
    auto data_dir = resolve_data_dir(cli);
    if (!data_dir) co_return std::unexpected(data_dir.error());
    auto step = [config = connections::config_dir(*data_dir)]() -> Result<tls::ServerConfigPtr> {
      auto identity = tls::load_or_create_host_identity(config);
      if (!identity) return std::unexpected(identity.error());
      return tls::server_config(*identity);
    };
    auto built = co_await spawn_blocking(context.runtime.blocking(), std::move(step));
    if (!built) co_return std::unexpected(built.error());
    server = std::move(*built);
  }

  auto listener = co_await bind_listener(command.bind);
  if (!listener) co_return std::unexpected(listener.error());

  lib::HostOptions options{
      .listener = std::move(*listener),
      .file_transfer = std::move(transfer),
      .password = command.password,
      .width = command.width,
      .height = command.height,
      .tls = std::move(server),
      .synthetic = command.synthetic,
      .policy = lib::HostPolicy{.view_only = command.view_only,
                                .disable_keyboard = command.disable_keyboard,
                                .disable_mouse = command.disable_mouse,
                                .disable_clipboard = command.disable_clipboard,
                                .disable_files = command.disable_file_transfer},
      .environment = nullptr,
  };
  // The Host has no successful end: it runs until it fails.
  common::Error error = co_await lib::run_host(std::move(options));
  co_return std::unexpected(std::move(error));
}

asio::awaitable<Result<std::string>> resolve_device_address(
    CommandContext& context, const connections::DeviceId& id, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& resolver_config) {
  auto step = [id, data_dir, resolver_config] {
    return lib::resolve_device_endpoint(id, data_dir, resolver_config);
  };
  co_return co_await spawn_blocking(context.runtime.blocking(), std::move(step));
}

}  // namespace telvo::main
