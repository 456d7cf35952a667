// Runs the ffmpeg command line as the benchmark's baseline and measures
// its processor time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace media_bench {

struct CliRun {
  bool ok = false;
  // User + system seconds of the ffmpeg process.
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// Runs `argv` (argv[0] "ffmpeg"); `feed` writes its standard input through
// the given function (returns false when the pipe broke), or nothing.
CliRun run_ffmpeg(const std::vector<std::string>& argv,
                  const std::function<void(const std::function<bool(const void*, std::size_t)>&)>& feed);

}  // namespace media_bench
