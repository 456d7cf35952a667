// The one clock the latency programs stamp their lines with, so that times
// written by different processes on one machine compare directly.
#pragma once

#include <cstdint>
#include <ctime>

inline std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
