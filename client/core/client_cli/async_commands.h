// The bodies of the user commands, each one coroutine on the async runtime
// (client_cli/async_main.cpp dispatches to them). Includes Asio.
#pragma once

#include "client_cli/async_runtime.h"
#include "client_cli/cli.h"
#include "common/error.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <iosfwd>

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
boost::asio::awaitable<common::Result<void>> run_host(const Cli& cli, const CliCommand::Host& command,
                                                      CommandContext& context);
boost::asio::awaitable<common::Result<void>> run_controller(
    const Cli& cli, const CliCommand::Controller& command, CommandContext& context);

}  // namespace telvo::main
