// Logging by target: one spdlog logger per target ("telvo_cli",
// "telvo_runtime::files"), filtered by a process-wide Filter.
//
//   #include "common/log.h"
//   #include <spdlog/logger.h>
//   telvo::common::log::logger("telvo_cli")->info("Host listening on {}", address);
//
// The program installs the filter and the output sink once at start
// (client_cli/cli/logging.h). Before that, and for a target the filter does not
// enable, events are dropped. spdlog's default logger becomes the "telvo_cli"
// logger on install, so spdlog::info(...) logs under that target.
#pragma once

#include "common/error.h"

#include <spdlog/fwd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::common::log {

enum class Level { trace, debug, info, warn, error, off };

// "target=level" directives separated by commas. A directive without "=" is
// either a level (the default for every target) or a target (enabled at every
// level). A target matches every target whose name begins with it; the
// longest matching target wins, then the default; without either the target
// is off. Example: "telvo=info,telvo_runtime::files=debug".
class Filter {
public:
  struct Directive {
    std::string target;  // empty: every target
    Level level = Level::off;
  };

  // nullopt when a directive names an unknown level or is empty.
  static std::optional<Filter> parse(std::string_view text);
  // "telvo=info": the program's own components at INFO and above.
  static Filter default_filter();

  Level level_for(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const;

private:
  std::vector<Directive> directives_;
};

// The logger of `target`, created on first use; the same object for the
// same target. Safe on any thread.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Installs the filter and the sink that every logger writes to. Call before
// any other thread logs. A second install fails with "Unable to install
// global subscriber".
Result<void> install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);
bool installed();

// Drops the installed filter and sink (tests that install their own).
void reset_for_testing();

}  // namespace telvo::common::log
