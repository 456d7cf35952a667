#include "client_cli/cli/async_runtime.h"

namespace telvo::main {

AsyncRuntime::AsyncRuntime() : work_(boost::asio::make_work_guard(io_)) {
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
  } catch (...) {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.join();
}

common::Error AsyncRuntime::describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return common::Error(std::string("task failed: ") + e.what());
  } catch (...) {
    return common::Error("task failed");
  }
}

}  // namespace telvo::main
