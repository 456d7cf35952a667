#include "client_cli/cli/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <cstdlib>

namespace telvo::main {

LoggingSettings logging_settings(const char* filter_text, const char* no_color) {
  LoggingSettings settings{common::log::Filter::default_filter(), true};
  if (filter_text != nullptr) {
    if (auto parsed = common::log::Filter::parse(filter_text)) settings.filter = *parsed;
  }
  settings.color = no_color == nullptr || *no_color == '\0';
  return settings;
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE* target, bool color) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      target, color ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc));
  return sink;
}

common::Result<void> install_logging() {
  if (common::log::installed()) return {};
  LoggingSettings settings =
      logging_settings(std::getenv(kLogFilterVariable), std::getenv("NO_COLOR"));
  return common::log::install(std::move(settings.filter),
                              make_console_sink(stdout, settings.color));
}

}  // namespace telvo::main
