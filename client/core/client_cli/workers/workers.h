// The two worker roles of the program, each run as a child of the launcher
// with one request line on its standard input (closing that input is the
// stop request) and its results on its standard output.
//
//   host-worker:    "Hosting on <address>" or "Host ready {...}", then the
//                   Host session; "Cannot start host: <error>" on a failure.
//   session-worker: the tracked outgoing session, then one Outcome object
//                   without a line feed.
//
// Neither writes logs to its standard output: it is the protocol.
#pragma once

#include "common/error.h"

#include <filesystem>
#include <optional>
#include <ostream>

namespace telvo::launcher {

// The body of the role `host-worker`: request from `input_fd`, lines to
// `out`. The TLS identity comes from the request's folder, or, when it
// names none, from `default_tls_folder` ("config" in the data folder).
common::Result<void> run_host_worker(int input_fd, std::ostream& out,
                                     std::optional<std::filesystem::path> default_tls_folder);

// The body of the role `session-worker`.
common::Result<void> run_session_worker(int input_fd, std::ostream& out);

}  // namespace telvo::launcher

namespace telvo::launcher {

// Sends the process's log to standard error, so that nothing but the
// protocol reaches standard output.
void route_logs_to_stderr();

}  // namespace telvo::launcher
