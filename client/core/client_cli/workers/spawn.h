// Starting a worker child: the running executable in one role, its standard
// input a pipe whose write end the parent keeps, its standard output a pipe
// whose read end the parent keeps, standard error on the null device. No
// other descriptor of the parent reaches the child.
#pragma once

#include "common/error.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::launcher {

struct WorkerChild {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input
  int output = -1;  // read end of the child's standard output
};

// `environment` entries ("NAME=value") are added to, or replace those of,
// the parent's environment.
common::Result<WorkerChild> spawn_worker(const std::filesystem::path& program, const std::string& role,
                                         const std::vector<std::string>& environment);

// Writes all of `bytes` to `fd`; the error names the failure.
common::Result<void> write_all(int fd, std::string_view bytes);

}  // namespace telvo::launcher
