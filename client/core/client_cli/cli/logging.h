// Logging set-up of the user commands: the filter from the environment,
// colour unless NO_COLOR, events as lines on standard output.
#pragma once

#include "common/error.h"
#include "common/log.h"

#include <cstdio>
#include <memory>

namespace telvo::main {

// The environment variable that holds the filter directives.
inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

struct LoggingSettings {
  common::log::Filter filter;
  bool color = true;
};

// From the raw environment values (nullptr when unset): the filter text,
// or "telvo=info" when it is unset or does not parse; colour unless NO_COLOR
// is set to a non-empty value.
LoggingSettings logging_settings(const char* filter_text, const char* no_color);

// A sink writing one line per event to `target`: UTC time, level, target,
// message; the level coloured when `color` is set.
std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE* target, bool color);

// Installs the process's logging from the environment, on standard output.
// A process that installed it already keeps what it has.
common::Result<void> install_logging();

}  // namespace telvo::main
