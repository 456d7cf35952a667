/*
 * Parses filter text into directives and keeps one process-wide registry of spdlog loggers that
 * obey them. A logger is created the first time its target is asked for and stays in the registry,
 * so callers can hold it from before the installation and it starts writing once install() has
 * run. Installing and resetting both work by reconfiguring the registered loggers in place. One
 * mutex guards the registry; the public functions take it, and the Registry's own methods expect
 * it to be held.
 */
#include "common/log.h"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

namespace telvo::common::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off}};
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The one alias, checked apart from the table; the text is already in lower case, so "WARNING"
  // matches too.
  if (lower == "warning") return Level::warn;
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

// Spaces and tabs only, as a person types them around a filter's items and
// their "=" ("telvo=info, telvo_cli = debug"). Unlike the text helpers of
// the records (connections::trim_ascii, which common cannot use), a line end
// or another control byte stays in the item, so that it does not parse.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: break;
  }
  return spdlog::level::off;
}

struct Registry {
  std::mutex mutex;
  // std::less<> lets find() take a string_view without building a std::string for each lookup.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::optional<Filter> filter;
  std::shared_ptr<spdlog::sinks::sink> sink;

  // Points `target`'s logger at the installed sink with its filtered level;
  // without an installation it has no sink and is off. Caller holds mutex.
  void configure(const std::string& target, spdlog::logger& logger) const {
    logger.sinks().clear();
    if (filter && sink) {
      logger.sinks().push_back(sink);
      logger.set_level(to_spdlog(filter->level_for(target)));
    } else {
      logger.set_level(spdlog::level::off);
    }
  }

  std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto found = loggers.find(target);
    if (found != loggers.end()) return found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target));
    // A logger created after the installation gets its sink and level here; one created earlier
    // starts switched off and is set up by install().
    configure(created->name(), *created);
    loggers.emplace(std::string(target), created);
    return created;
  }
};

Registry& registry() {
  // Built on the first call, which C++ makes thread-safe, so a logger can be requested even while
  // other static objects are being initialised.
  static Registry instance;
  return instance;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = trim(text.substr(start, end - start));
    // Steps past the comma, or past the end after the last item: for "telvo=info" end is 10 and
    // start becomes 11, which stops the loop.
    start = end + 1;
    // Empty items are skipped, so "info,,telvo=debug" and a trailing comma are accepted; text with
    // nothing else in it fails at the end.
    if (item.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.directives_.push_back({"", *level});
      } else {
        filter.directives_.push_back({std::string(item), Level::trace});
      }
      continue;
    }
    // Split at the first "=": in "a=b=info" the level would be "b=info", which is unknown, so the
    // whole filter is refused.
    const std::string_view target = trim(item.substr(0, equals));
    auto level = parse_level(trim(item.substr(equals + 1)));
    if (target.empty() || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_.push_back({"telvo", Level::info});
  return filter;
}

// Matching is by plain text prefix. With "warn,telvo=info,telvo_runtime=debug",
// "telvo_runtime::files" gets debug (13 matching characters beat 5), "telvo_cli" gets info and
// "other" gets warn.
Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  for (const Directive& d : directives_) {
    // Later directives override earlier ones of the same target.
    if (d.target.empty()) {
      fallback = &d;
    } else if (target.starts_with(d.target) &&
               (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  if (best != nullptr) return best->level;
  if (fallback != nullptr) return fallback->level;
  return Level::off;
}

bool Filter::enabled(std::string_view target, Level level) const {
  const Level threshold = level_for(target);
  // Levels compare in declaration order, which makes off the greatest; without the check on
  // `level`, an event at off would pass every threshold.
  return threshold != Level::off && level != Level::off && level >= threshold;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.get(target);
}

Result<void> install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Checked before anything is stored, so a refused call leaves the registry as it was; a null
  // sink gets the same message as a second install.
  if (r.filter || !sink) return fail("Unable to install global subscriber");
  r.filter = std::move(filter);
  r.sink = std::move(sink);
  for (auto& [target, logger] : r.loggers) r.configure(target, *logger);
  // Uses r.get() because logger() would lock the mutex already held here.
  spdlog::set_default_logger(r.get("telvo_cli"));
  return {};
}

bool installed() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.filter.has_value();
}

void reset_for_testing() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // An empty filter is what lets install() succeed again; the loggers stay registered but are
  // switched off.
  r.filter.reset();
  r.sink.reset();
  for (auto& [target, logger] : r.loggers) r.configure(target, *logger);
}

}  // namespace telvo::common::log
