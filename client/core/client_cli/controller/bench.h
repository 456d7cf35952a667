// Measuring hooks of the headless Controller, for bench/e2e_stream.sh. They
// add nothing to the protocol: pointer moves and a file upload are the
// messages the viewer sends too.
//
//   TELVO_BENCH_POINTER_MS=N   every N ms (1 to 1000) a pointer move to the
//                              Host, each logged with the monotonic time at
//                              which it was queued ("Bench pointer move ...")
//   TELVO_BENCH_SEND_FILE=PATH at the first frame, PATH goes to the Host's
//                              receive folder through the session's file
//                              channel; the run ends once the transfer has
//                              ended and the frame limit (if any) is reached,
//                              and the frames of the transfer are logged
//                              around it ("Bench file transfer ..."). The end
//                              is noticed at the next message from the Host
//                              (a streaming Host sends one every frame); an
//                              upload that fails ends the run with its error.
//
// The hooks are listed in the footer of `controller --help`.
//
// Neither is read outside a headless run.
#pragma once

#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace telvo::lib {

struct HeadlessBench {
  std::optional<std::chrono::milliseconds> pointer_interval;
  std::optional<std::filesystem::path> send_file;
};

inline constexpr const char* kBenchPointerVariable = "TELVO_BENCH_POINTER_MS";
inline constexpr const char* kBenchSendFileVariable = "TELVO_BENCH_SEND_FILE";

// The hooks from the two texts (null: not set); a bad value is an error that
// names the variable.
common::Result<HeadlessBench> parse_headless_bench(const char* pointer_ms, const char* send_file);
common::Result<HeadlessBench> headless_bench_from_environment();

// Microseconds of the monotonic clock, the clock both bench stamps use (the
// same across processes of one machine).
std::int64_t monotonic_us();

}  // namespace telvo::lib
