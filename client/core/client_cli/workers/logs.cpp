#include "client_cli/workers/workers.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace telvo::launcher {

void route_logs_to_stderr() {
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(
      previous ? previous->name() : std::string("telvo_cli"),
      std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::never));
  if (previous) logger->set_level(previous->level());
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace telvo::launcher
