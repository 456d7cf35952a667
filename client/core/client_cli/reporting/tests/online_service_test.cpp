// Heartbeats and report uploads through the real online-service client
// against the service double on HTTPS.
#include "client_cli/activity/heartbeat.h"
#include "client_cli/reporting/settings.h"
#include "client_cli/reporting/signaling_service.h"
#include "client_cli/reporting/tests/support/env_guard.h"
#include "client_cli/reporting/tests/support/history_fixture.h"
#include "connections/store/settings.h"
#include "service/signaling_double/signaling_double.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telvo::reporting {
namespace {

using ::testing::IsEmpty;
using telvo::testing::SignalingCase;
using telvo::testing::SignalingDouble;

constexpr std::int64_t W0 = 1'700'000'000'000;

class OnlineServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    env.set("SSL_CERT_FILE", service.ca_file().string());
    env.set("SSL_CERT_DIR", std::nullopt);
    env.set("TELVO_SIGNALING_URL", service.origin());
    env.set("TELVO_REPORTS_URL", std::nullopt);
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("COMPUTERNAME", "OFFICE-PC");
    env.set("TZ", "UTC");
    tzset();
    ASSERT_TRUE(store_settings(store, "coord@example.com", true));
  }
  testing::EnvGuard env;
  SignalingDouble service;
  telvo::testing::TempDir dir;
  sqlite::LocalStore store = sqlite::LocalStore::create(dir.path());
};

TEST_F(OnlineServiceTest, AHeartbeatCarriesTheSortedBodyAndTakesTheIdleThreshold) {
  ASSERT_TRUE(sqlite::put_settings(store, {{"activity.enabled", "true"}}));
  std::uint64_t mono = 5000;
  std::int64_t wall = W0 + 5000;
  activity::ActivityMonitor monitor(dir.path(), activity::ActivityTracker("00000000000000ab"),
                                    activity::MonitorClock{[&] { return mono; }, [&] { return wall; }, [] { return true; }});
  monitor.begin_remote_session("s1", "123-456-789", "Office", 77);
  monitor.with_tracker([](activity::ActivityTracker& t) {
    t.periods.push_back(activity::Period{"p0", activity::ActivityKind::Working, W0, W0 + 500, "idle"});
  });
  service.set_cases({SignalingCase{
      .method = "POST",
      .path = "/api/reports/activity/heartbeat",
      .body = R"({"accountEmail":"","accountName":"","appVersion":"0.2.5","bootId":"00000000000000ab",)"
              R"("deviceName":"OFFICE-PC","lastInputAt":"2023-11-14T22:13:25Z","mode":"remote","monitoring":"on",)"
              R"("periods":[{"end":"2023-11-14T22:13:20.5Z","id":"p0","kind":"working","reason":"idle","start":"2023-11-14T22:13:20Z"}],)"
              R"("platform":"windows","sentAt":"2023-11-14T22:13:25Z","sessions":[{"end":null,"id":"s1","reason":"",)"
              R"("remoteId":"123-456-789","remoteName":"Office","start":"2023-11-14T22:13:25Z"}],"state":"none"})",
      .authorization = "",
      .reply = R"({"idleMinutes":5})"}});
  auto online = online_report_service();
  auto sent = activity::send_heartbeat(monitor, store, *online);
  ASSERT_TRUE(sent.has_value()) << sent.error().chain_text();
  EXPECT_THAT(service.mismatches(), IsEmpty());
  EXPECT_THAT(service.unused_cases(), IsEmpty());
  EXPECT_EQ(monitor.with_tracker([](activity::ActivityTracker& t) { return t.idle_threshold_ms; }), 300000u);
  EXPECT_EQ(monitor.with_tracker([](activity::ActivityTracker& t) { return t.periods.size(); }), 0u);
  EXPECT_EQ(monitor.status_line(), "Activity monitoring on; last sent 22:13");

  // The service is gone: the attempt fails and keeps the records.
  monitor.with_tracker([](activity::ActivityTracker& t) {
    t.periods.push_back(activity::Period{"p1", activity::ActivityKind::Idle, W0, W0 + 9, "input"});
  });
  service.set_cases({SignalingCase{.method = "POST", .path = "/api/reports/activity/heartbeat", .status = 503,
                                   .reply = "unavailable"}});
  EXPECT_FALSE(activity::send_heartbeat(monitor, store, *online).has_value());
  EXPECT_EQ(monitor.with_tracker([](activity::ActivityTracker& t) { return t.periods.size(); }), 1u);
  EXPECT_EQ(monitor.status_line(), "Activity monitoring on; waiting for the network (nothing is lost)");
}

TEST_F(OnlineServiceTest, UploadsGoOutInBatchesOf50AndStopWhenNotConfirmed) {
  ASSERT_TRUE(sqlite::put_settings(store, {{"reporting.confirmed_at", "1700000000"}}));
  for (int i = 0; i < 120; ++i) testing::add_history(store, testing::Row{.connected_at = 1'700'000'000 + i});
  auto client = signaling::open_client(dir.path());
  ASSERT_TRUE(client.has_value()) << client.error().chain_text();
  service.set_cases({
      {.method = "POST", .path = "/api/reports/upload", .authorization = "", .reply = R"({"accepted":50})"},
      {.method = "POST", .path = "/api/reports/upload", .authorization = "", .reply = R"({"accepted":50})"},
      {.method = "POST", .path = "/api/reports/upload", .authorization = "", .reply = R"({"accepted":20})"},
  });
  auto summary = upload_pending(*client, store);
  ASSERT_TRUE(summary.has_value()) << summary.error().chain_text();
  EXPECT_EQ(*summary, (ReportUploadSummary{120, 0, false}));
  EXPECT_THAT(service.mismatches(), IsEmpty());
  std::vector<std::size_t> sizes;
  for (const auto& r : service.requests()) sizes.push_back(nlohmann::json::parse(r.body)["records"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));

  for (int i = 0; i < 3; ++i) testing::add_history(store, testing::Row{.connected_at = 1'700'001'000 + i});
  service.set_cases({{.method = "POST", .path = "/api/reports/upload", .status = 403,
                      .reply = " Reporting email not confirmed for this PC \n"}});
  summary = upload_pending(*client, store);
  ASSERT_TRUE(summary.has_value()) << summary.error().chain_text();
  EXPECT_EQ(*summary, (ReportUploadSummary{0, 3, true}));
}

}  // namespace
}  // namespace telvo::reporting
