/*
 * Covers the filter grammar and the way named loggers obey the installed filter. The first test
 * only parses and compares; the second changes state shared by the whole process, so it resets
 * that state before and after itself.
 */
#include "common/log.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace telvo::common::log {
namespace {

TEST(LogFilter, PrefixesLevelsAndDefaults) {
  struct Case {
    std::string filter;
    std::string target;
    Level level;
  };
  // The longest matching prefix decides, whatever the order of the directives:
  // telvo_runtime::files gets debug even when telvo=info comes last. A bare level is the fallback
  // for targets that no prefix matches, a bare target means trace, and without a fallback an
  // unmatched target is off.
  const Case cases[] = {
      {"telvo=info", "telvo_cli", Level::info},
      {"telvo=info", "telvo_runtime::files", Level::info},
      {"telvo=info", "tokio", Level::off},
      {"telvo=info,telvo_runtime=debug", "telvo_runtime::files", Level::debug},
      {"telvo_runtime=debug,telvo=info", "telvo_runtime::files", Level::debug},
      {"telvo_runtime=debug,telvo=info", "telvo_cli", Level::info},
      {"warn", "anything", Level::warn},
      {"warn,telvo_cli=trace", "telvo_cli::clipboard", Level::trace},
      {"telvo_cli", "telvo_cli", Level::trace},
      {"telvo=INFO, telvo_cli = error", "telvo_cli", Level::error},
      {"telvo=off", "telvo_cli", Level::off},
      {"telvo=warning", "telvo_cli", Level::warn},
  };
  for (const Case& c : cases) {
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.level) << c.filter << " / " << c.target;
  }
  // One bad directive is enough to refuse a filter: no directives at all, an unknown level, or a
  // level without a target.
  for (const char* bad : {"", ",", "telvo=loud", "=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
  const Filter defaults = Filter::default_filter();
  EXPECT_TRUE(defaults.enabled("telvo_cli", Level::info));
  EXPECT_TRUE(defaults.enabled("telvo_cli", Level::error));
  EXPECT_FALSE(defaults.enabled("telvo_cli", Level::debug));
  EXPECT_FALSE(defaults.enabled("other", Level::error));
}

TEST(LogInstall, LoggersFollowTheInstalledFilter) {
  reset_for_testing();
  auto early = logger("telvo_cli");
  EXPECT_EQ(logger("telvo_cli"), early);
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%n %l %v");
  // Nothing is installed yet, so this message must not show up in the output compared below.
  early->info("before install");

  ASSERT_TRUE(install(*Filter::parse("telvo=info,telvo_cli::clipboard=warn"), sink));
  EXPECT_TRUE(installed());
  // The handle was taken before install, so this shows that existing loggers are switched over
  // too.
  early->info("one");
  early->debug("hidden");
  logger("telvo_cli::clipboard")->info("hidden too");
  logger("telvo_cli::clipboard")->warn("two");
  logger("elsewhere")->error("hidden as well");
  EXPECT_EQ(out.str(), "telvo_cli info one\ntelvo_cli::clipboard warning two\n");

  auto second = install(Filter::default_filter(), sink);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Unable to install global subscriber");
  reset_for_testing();
  EXPECT_FALSE(installed());
}

}  // namespace
}  // namespace telvo::common::log
