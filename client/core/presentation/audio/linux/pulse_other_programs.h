// Every other program's sound: one monitor stream per sink input that does
// not belong to this process or its descendants, followed as inputs come,
// go and move between sinks, summed on a clock into the capture buffer (a
// corked input delivers nothing, so the sum never waits for one input).
#pragma once

#include "common/error.h"
#include "presentation/audio/capture_backend.h"
#include "presentation/audio/linux/pulse_connection.h"

#include <memory>
#include <sys/types.h>

namespace telvo::presentation::audio::pulse {

// True when `pid` is `root` or one of its descendants.
bool in_process_tree(pid_t pid, pid_t root);

common::Result<std::unique_ptr<CaptureStream>> open_other_programs(Connection& connection);

}  // namespace telvo::presentation::audio::pulse
