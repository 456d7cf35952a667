// The user commands of telvo_cli (export-certificate, library, identity,
// host, controller), run on the async runtime after the logging set-up.
#pragma once

#include "client_cli/cli/cli.h"
#include "common/error.h"

#include <iosfwd>

namespace telvo::main {

// Builds the async runtime, runs the command of `cli` on it to its end and
// shuts the runtime down. Command results go to `out`, log events to
// standard output.
common::Result<void> run_user_command(Cli cli, std::ostream& out);
common::Result<void> run_user_command(Cli cli);

}  // namespace telvo::main
