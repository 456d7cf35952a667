// The bodies of the user commands, each one coroutine on the async runtime
// (client_cli/cli/async_main.cpp dispatches to them). Includes Asio.
#pragma once

#include "client_cli/cli/async_runtime.h"
#include "client_cli/cli/cli.h"
#include "common/error.h"
#include "connections/identity/device_id.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::main {

struct CommandContext {
  AsyncRuntime& runtime;
  std::ostream& out;  // command results; log events go to standard output
};

// `--data-dir` when given, else the installation's default data folder.
common::Result<std::filesystem::path> resolve_data_dir(const Cli& cli);

boost::asio::awaitable<common::Result<void>> run_export_certificate(
    const Cli& cli, const CliCommand::ExportCertificate& command, CommandContext& context);
boost::asio::awaitable<common::Result<void>> run_library(const Cli& cli,
                                                         const CliCommand::Library& command,
                                                         CommandContext& context);
boost::asio::awaitable<common::Result<void>> run_identity(const Cli& cli, CommandContext& context);
boost::asio::awaitable<common::Result<void>> run_host_command(const Cli& cli,
                                                              const CliCommand::Host& command,
                                                              CommandContext& context);
boost::asio::awaitable<common::Result<void>> run_controller_command(
    const Cli& cli, const CliCommand::Controller& command, CommandContext& context);

// The address a Controller connects to without --connect or --device-id.
inline constexpr std::string_view kDefaultConnectAddress = "127.0.0.1:9000";

// The Host endpoint of a checked Device ID, looked up on a blocking thread:
// in `resolver_config` when given, else a Remote ID through the online
// service, else in the data folder's config/resolver.json.
boost::asio::awaitable<common::Result<std::string>> resolve_device_address(
    CommandContext& context, const connections::DeviceId& id, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& resolver_config);

}  // namespace telvo::main
