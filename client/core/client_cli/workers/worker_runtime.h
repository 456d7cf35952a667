// A worker's runtime with its stop request, which fires once the worker's
// standard input has a further byte or ends (the launcher asking it to stop
// or going away).
//
// Include only in worker sources (pulls in Asio).
#pragma once

#include "client_cli/cli/async_runtime.h"
#include "client_cli/workers/records.h"
#include "client_cli/workers/stop_signal.h"

#include <memory>

namespace telvo::launcher {

struct WorkerRuntime {
  main::AsyncRuntime runtime;
  StopSignal stop{runtime.io().get_executor()};
};

// Starts the runtime's threads and the thread that watches `input`; a thread
// that cannot be started fails with the system's text.
common::Result<std::unique_ptr<WorkerRuntime>> start_worker_runtime(std::shared_ptr<RequestInput> input);

}  // namespace telvo::launcher
