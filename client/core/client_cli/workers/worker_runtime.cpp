#include "client_cli/workers/worker_runtime.h"

#include <exception>
#include <thread>

namespace telvo::launcher {

common::Result<std::unique_ptr<WorkerRuntime>> start_worker_runtime(std::shared_ptr<RequestInput> input) {
  try {
    auto worker = std::make_unique<WorkerRuntime>();
    std::thread([input = std::move(input), stop = worker->stop] {
      input->wait_end();
      stop.fire();
    }).detach();
    return worker;
  } catch (const std::exception& e) {
    return common::fail(e.what());
  }
}

}  // namespace telvo::launcher
