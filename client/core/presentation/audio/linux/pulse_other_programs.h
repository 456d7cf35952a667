// Every other program's sound: one monitor stream per sink input that does
// not belong to this process or its descendants, followed as inputs come,
// go and move between sinks, summed at the pace their outputs play into the
// capture buffer (a corked input delivers nothing, so the sum never waits
// for one input).
#pragma once

#include "common/error.h"
#include "presentation/audio/capture_backend.h"
#include "presentation/audio/linux/pulse_connection.h"
#include "presentation/audio/linux/pulse_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace telvo::presentation::audio::pulse {

// True when `pid` is `root` or one of its descendants.
bool in_process_tree(pid_t pid, pid_t root);

// Opens one program's monitor: the sink input `sink_input` on its sink's
// monitor source.
using MonitorOpener = std::function<common::Result<std::unique_ptr<RecordStream>>(
    Connection& connection, const std::string& monitor, std::uint32_t sink_input)>;
common::Result<std::unique_ptr<RecordStream>> open_monitor(Connection& connection, const std::string& monitor,
                                                           std::uint32_t sink_input);

// A monitor that cannot be made is tried again every second while its
// program plays (tests pass their own opener to refuse one).
common::Result<std::unique_ptr<CaptureStream>> open_other_programs(Connection& connection,
                                                                   MonitorOpener open_monitor_stream = open_monitor);

}  // namespace telvo::presentation::audio::pulse
