// The two presentation roles of this program: the options of present-record
// as its child takes them, and present-watch on the attendee session and
// window of this build.
//
//   handlers.run_watch = [] { return run_watch_role(); };
//   handlers.run_record = run_record_role;
#pragma once

#include "client_cli/cli/cli.h"
#include "client_cli/presentation/record_child.h"
#include "common/error.h"

#include <span>
#include <string>

namespace telvo::main {

presentation::PresentRecord record_options(const CliCommand::PresentRecord& parsed, bool system_audio);

// The present-record child's media pieces of this build, with the
// presenter's control windows.
presentation::RecordPorts media_record_ports();

// present-record on standard input and output.
common::Result<void> run_record_role(const CliCommand::PresentRecord& parsed, bool system_audio);

// present-watch on standard input and output.
common::Result<void> run_watch_role();

// True when the arguments run one of the presentation roles, which end the
// process without its exit handlers once their last line is out (their
// side threads may still be running).
bool is_presentation_role(std::span<const std::string> args);

}  // namespace telvo::main
