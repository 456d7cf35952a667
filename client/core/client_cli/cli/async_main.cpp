#include "client_cli/cli/async_main.h"

#include "client_cli/cli/commands.h"
#include "client_cli/cli/async_runtime.h"
#include "client_cli/cli/logging.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace telvo::main {
namespace {

namespace asio = boost::asio;
using common::Result;

asio::awaitable<Result<void>> run_async(Cli cli, CommandContext& context) {
  if (auto logging = install_logging(); !logging) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::abort();
  }
  if (!cli.command) {
    std::fputs("launcher handled before runtime\n", stderr);
    std::abort();
  }
  CliCommand& command = *cli.command;
  if (auto* c = std::get_if<CliCommand::ExportCertificate>(&command.value)) {
    co_return co_await run_export_certificate(cli, *c, context);
  }
  if (auto* c = std::get_if<CliCommand::Library>(&command.value)) {
    co_return co_await run_library(cli, *c, context);
  }
  if (std::holds_alternative<CliCommand::Identity>(command.value)) {
    co_return co_await run_identity(cli, context);
  }
  if (auto* c = std::get_if<CliCommand::Host>(&command.value)) {
    co_return co_await run_host_command(cli, *c, context);
  }
  if (auto* c = std::get_if<CliCommand::Controller>(&command.value)) {
    co_return co_await run_controller_command(cli, *c, context);
  }
  // The entry hands only the five user commands to the runtime.
  std::fputs("worker role handled before runtime\n", stderr);
  std::abort();
}

}  // namespace

Result<void> run_user_command(Cli cli, std::ostream& out) {
  std::optional<AsyncRuntime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    return common::fail("Cannot start the async runtime", common::Error(e.what()));
  }
  CommandContext context{*runtime, out};
  return runtime->block_on(run_async(std::move(cli), context));
}

Result<void> run_user_command(Cli cli) { return run_user_command(std::move(cli), std::cout); }

}  // namespace telvo::main
