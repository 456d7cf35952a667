#include "client_cli/reporting/upload.h"

#include "client_cli/reporting/settings.h"
#include "client_cli/reporting/tests/support/env_guard.h"
#include "client_cli/reporting/tests/support/fake_report_service.h"
#include "client_cli/reporting/tests/support/history_fixture.h"
#include "connections/store/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::reporting {
namespace {

using testing::add_history;
using testing::Row;

constexpr std::int64_t T = 1'700'000'000;  // confirmation threshold

class UploadTest : public ::testing::Test {
protected:
  void SetUp() override {
    env.set("COMPUTERNAME", "OFFICE-PC");
    ASSERT_TRUE(store_settings(store, "coord@example.com", true));
    ASSERT_TRUE(sqlite::put_settings(store, {{"reporting.confirmed_at", std::to_string(T)}}));
  }
  common::Result<ReportUploadSummary> pass() {
    auto client = service.open_client(dir.path());
    EXPECT_TRUE(client.has_value());
    return upload_pending(**client, store);
  }
  std::int64_t queued() { return testing::query_count(store, "SELECT COUNT(*) FROM report_queue"); }
  std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> out;
    for (const auto& u : service.state().uploads) out.push_back(u.size());
    return out;
  }

  testing::EnvGuard env;
  telvo::testing::TempDir dir;
  sqlite::LocalStore store = sqlite::LocalStore::create(dir.path());
  testing::FakeReportService service;
};

TEST_F(UploadTest, ReportingOffEmptiesTheQueue) {
  add_history(store, Row{});
  add_history(store, Row{.connected_at = T + 5});
  ASSERT_TRUE(store_settings(store, "", true));
  auto s = pass();
  ASSERT_TRUE(s.has_value()) << s.error().chain_text();
  EXPECT_EQ(*s, (ReportUploadSummary{0, 0, false}));
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(service.state().uploads.empty());
}

TEST_F(UploadTest, SendsInBatchesOf50) {
  struct Case {
    int sessions;
    std::vector<std::size_t> batches;
  } cases[] = {{120, {50, 50, 20}}, {50, {50}}, {1, {1}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessions);
    testing::exec_sql(store, "DELETE FROM report_queue; DELETE FROM history;");
    service.state().uploads.clear();
    for (int i = 0; i < c.sessions; ++i) add_history(store, Row{.connected_at = T + i});
    auto s = pass();
    ASSERT_TRUE(s.has_value()) << s.error().chain_text();
    EXPECT_EQ(*s, (ReportUploadSummary{static_cast<std::uint64_t>(c.sessions), 0, false}));
    EXPECT_EQ(batch_sizes(), c.batches);
    EXPECT_EQ(queued(), 0);
  }
  // Oldest session first, in order across batches.
  testing::exec_sql(store, "DELETE FROM report_queue; DELETE FROM history;");
  service.state().uploads.clear();
  for (int i = 59; i >= 0; --i) add_history(store, Row{.connected_at = T + i});
  ASSERT_TRUE(pass().has_value());
  ASSERT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 10}));
  EXPECT_EQ(service.state().uploads[0][0]["connectedAt"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(service.state().uploads[1][9]["connectedAt"], "2023-11-14T22:14:19Z");
}

TEST_F(UploadTest, SessionsBegunBeforeTheConfirmationAreDroppedUnsent) {
  std::string at = add_history(store, Row{.connected_at = T});
  add_history(store, Row{.connected_at = T - 1});
  add_history(store, Row{.connected_at = T - 86400});
  auto s = pass();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (ReportUploadSummary{1, 0, false}));
  ASSERT_EQ(batch_sizes(), std::vector<std::size_t>{1});
  EXPECT_EQ(service.state().uploads[0][0]["id"], at);
  EXPECT_EQ(queued(), 0);
}

TEST_F(UploadTest, WithoutAThresholdTheFirstPassStoresNowAndDropsOlderSessions) {
  for (std::string text : {"", "soon"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(sqlite::put_settings(store, {{"reporting.confirmed_at", text}}));
    service.state().uploads.clear();
    add_history(store, Row{.connected_at = sqlite::now_seconds() - 3600});
    std::int64_t before = sqlite::now_seconds();
    auto s = pass();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, (ReportUploadSummary{0, 0, false}));
    EXPECT_TRUE(service.state().uploads.empty());
    auto stored = read_settings(store)->confirmed_at;
    ASSERT_TRUE(stored.has_value());
    EXPECT_GE(*stored, before);
    EXPECT_LE(*stored, sqlite::now_seconds());
  }
}

TEST_F(UploadTest, NotConfirmedStopsThePassAndKeepsTheBatchQueued) {
  for (int i = 0; i < 120; ++i) add_history(store, Row{.connected_at = T + i});
  // The first batch is accepted, the second refused.
  auto requests = std::make_shared<int>(0);
  service.state().during_request = [this, requests] {
    if (++*requests == 2) {
      std::lock_guard lock(service.state().mutex);
      service.state().upload_failures.push_back(
          common::Error("Upload failed", common::Error("{\"error\":\"email not confirmed for this device\"}")));
    }
  };
  auto s = pass();
  ASSERT_TRUE(s.has_value()) << s.error().chain_text();
  EXPECT_EQ(*s, (ReportUploadSummary{50, 70, true}));
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50}));
  EXPECT_EQ(queued(), 70);
}

TEST_F(UploadTest, OtherUploadErrorsEndThePassWithTheError) {
  for (int i = 0; i < 3; ++i) add_history(store, Row{.connected_at = T + i});
  service.state().upload_failures.push_back(common::Error("This PC is not registered yet"));
  auto s = pass();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "This PC is not registered yet");
  EXPECT_EQ(queued(), 3);
}

// A settings read that fails must not look like "reporting off", which
// would delete every queued row.
TEST_F(UploadTest, AStoreReadErrorLeavesTheQueueIntact) {
  for (int i = 0; i < 3; ++i) add_history(store, Row{.connected_at = T + i});
  testing::break_setting(store, "reporting.email");
  auto s = pass();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(queued(), 3);
  EXPECT_TRUE(service.state().uploads.empty());
}

TEST_F(UploadTest, ARowQueuedAgainDuringTheUploadStaysQueued) {
  std::string id = add_history(store, Row{.connected_at = T + 1});
  add_history(store, Row{.connected_at = T + 2});
  service.state().during_request = [&] {
    testing::exec_sql(store, ("UPDATE report_queue SET queued_at=queued_at+1 WHERE history_id='" + id + "'").c_str());
  };
  auto s = pass();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (ReportUploadSummary{2, 1, false}));
}

TEST_F(UploadTest, RecordsCarryTheRowInSortedKeys) {
  testing::save_device(store, "123456789", "Front desk");
  add_history(store, Row{.device = "123456789",
                         .connected_at = T,
                         .duration = 75,
                         .direction = library::SessionDirection::Incoming,
                         .account_name = "Ann <b>",
                         .account_email = "Ann@Example.com",
                         .comment = "Replaced \"toner\"",
                         .reason = "session_closed"});
  add_history(store, Row{.device = "987654321",
                         .connected_at = T + 10,
                         .duration = std::nullopt,
                         .status = library::HistoryStatus::Interrupted,
                         .comment = "",
                         .reason = ""});
  ASSERT_TRUE(pass().has_value());
  ASSERT_EQ(batch_sizes(), std::vector<std::size_t>{2});
  const auto& records = service.state().uploads[0];
  std::string first = records[0].dump();
  std::string id = records[0]["id"];
  EXPECT_EQ(first,
            R"({"accountEmail":"Ann@Example.com","accountName":"Ann <b>","appVersion":"0.2.5",)"
            R"("connectedAt":"2023-11-14T22:13:20Z","direction":"Incoming","disconnectedAt":"2023-11-14T22:14:35Z",)"
            R"("durationSeconds":75,"id":")" + id + R"(","reason":"session_closed","remoteId":"123-456-789",)"
            R"("remoteName":"Front desk","reporterName":"OFFICE-PC","reporterOs":"windows","status":"Completed",)"
            R"("workNote":"Replaced \"toner\""})");
  EXPECT_EQ(records[1]["disconnectedAt"], nullptr);
  EXPECT_EQ(records[1]["durationSeconds"], 0);
  EXPECT_EQ(records[1]["remoteName"], "");
  EXPECT_EQ(records[1]["remoteId"], "987-654-321");
  EXPECT_EQ(records[1]["status"], "Interrupted");
}

TEST_F(UploadTest, NotesAreLeftOutOnlyWhenTheUserOptedOut) {
  add_history(store, Row{.connected_at = T, .comment = "Secret note"});
  ASSERT_TRUE(sqlite::put_settings(store, {{"reporting.include_notes", "false"}}));
  ASSERT_TRUE(pass().has_value());
  ASSERT_EQ(batch_sizes(), std::vector<std::size_t>{1});
  ASSERT_TRUE(service.state().uploads[0][0].contains("workNote"));
  EXPECT_EQ(service.state().uploads[0][0]["workNote"], "");
}

}  // namespace
}  // namespace telvo::reporting
