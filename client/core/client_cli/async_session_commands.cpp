// The user commands that run a session: host and controller.
#include "client_cli/async_commands.h"

namespace telvo::main {

namespace asio = boost::asio;
using common::Result;

asio::awaitable<Result<void>> run_host(const Cli&, const CliCommand::Host&, CommandContext&) {
  co_return common::fail("The host command is not available in this build: the Host session is missing");
}

asio::awaitable<Result<void>> run_controller(const Cli&, const CliCommand::Controller&,
                                             CommandContext&) {
  co_return common::fail(
      "The controller command is not available in this build: the Controller session is missing");
}

}  // namespace telvo::main
