#include "client_cli/host/blocking.h"

#include <spdlog/spdlog.h>

namespace telvo::lib {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: jobs of abandoned sessions may still be queued when the
  // process ends.
  static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
  return *pool;
}

boost::asio::thread_pool& verification_pool() {
  static auto* pool = new boost::asio::thread_pool(kVerificationThreads);
  return *pool;
}

namespace detail {

common::Error blocking_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return common::Error(std::string("Blocking task failed: ") + e.what());
  } catch (...) {
    return common::Error("Blocking task failed");
  }
}

void note_failed_job(const std::string& name, std::exception_ptr error) {
  spdlog::error("{} stopped: {}", name, blocking_failure(error).message());
}

}  // namespace detail
}  // namespace telvo::lib
