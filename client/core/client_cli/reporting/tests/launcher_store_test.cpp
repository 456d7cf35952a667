#include "client_cli/reporting/launcher_store.h"

#include "client_cli/reporting/settings.h"
#include "client_cli/reporting/tests/support/env_guard.h"
#include "connections/store/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::reporting {
namespace {

TEST(MonitoredReporting, WritesTheSettingsTheLauncherReadsBack) {
  telvo::testing::TempDir dir;
  auto store = sqlite::LocalStore::create(dir.path());
  MonitoredReporting r(store);
  ASSERT_TRUE(r.store_settings("coord@example.com", false));
  ASSERT_TRUE(r.store_confirmed_at(-5));
  ASSERT_TRUE(r.set_activity_enabled(true));
  ASSERT_TRUE(r.set_activity_mode(true));
  EXPECT_EQ(read_settings(store).value(), (ReportingSettings{"coord@example.com", false, -5}));
  auto in = r.load(std::string("https://svc.example"));
  EXPECT_EQ(in.email, "coord@example.com");
  EXPECT_FALSE(in.include_notes);
  EXPECT_EQ(in.activity_enabled, std::optional<std::string>("true"));
  EXPECT_EQ(in.activity_mode, std::optional<std::string>("local"));
  ASSERT_TRUE(r.store_confirmed_at(std::nullopt));
  EXPECT_EQ(sqlite::get_setting(store, "reporting.confirmed_at").value(), std::optional<std::string>(""));

  testing::EnvGuard env;
  env.set("COMPUTERNAME", std::string(130, 'x'));
  EXPECT_EQ(r.device_name(), std::string(120, 'x'));
}

TEST(MonitoredReporting, TheAnalysisWriterWritesTheDataFoldersPage) {
  telvo::testing::TempDir dir;
  auto write = analysis_page_writer(dir.path());
  auto path = write("Ann", "ANN@example.com");
  ASSERT_TRUE(path.has_value()) << path.error().chain_text();
  EXPECT_EQ(*path, dir.path() / "data" / "connection-analysis.html");
  EXPECT_NE(telvo::testing::read_file(*path).find(R"("printedByEmail":"ann@example.com")"), std::string::npos);
}

}  // namespace
}  // namespace telvo::reporting
