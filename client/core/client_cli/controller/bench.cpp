#include "client_cli/controller/bench.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace telvo::lib {

common::Result<HeadlessBench> parse_headless_bench(const char* pointer_ms, const char* send_file) {
  HeadlessBench bench;
  if (pointer_ms != nullptr) {
    const char* end = pointer_ms + std::strlen(pointer_ms);
    unsigned value = 0;
    auto [rest, ec] = std::from_chars(pointer_ms, end, value);
    if (ec != std::errc() || rest != end || value < 1 || value > 1000) {
      return common::fail(std::string(kBenchPointerVariable) + " must be a number of milliseconds from 1 to 1000");
    }
    bench.pointer_interval = std::chrono::milliseconds(value);
  }
  if (send_file != nullptr) {
    if (*send_file == '\0') return common::fail(std::string(kBenchSendFileVariable) + " must name a file");
    bench.send_file = std::filesystem::path(send_file);
  }
  return bench;
}

common::Result<HeadlessBench> headless_bench_from_environment() {
  return parse_headless_bench(std::getenv(kBenchPointerVariable), std::getenv(kBenchSendFileVariable));
}

std::int64_t monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace telvo::lib
