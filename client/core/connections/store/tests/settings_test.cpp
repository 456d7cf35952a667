#include "connections/store/settings.h"

#include "connections/store/history.h"
#include "connections/store/tests/support/sql.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::sqlite {
namespace {

using telvo::testing::exec_sql;
using telvo::testing::query_value;
using telvo::testing::TempDir;

class SettingsStoreTest : public ::testing::Test {
protected:
  TempDir dir;
  LocalStore store = LocalStore::create(dir.path());
};

TEST_F(SettingsStoreTest, ReadAndWrite) {
  auto none = get_setting(store, "access.mode");
  ASSERT_TRUE(none) << none.error().chain_text();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(put_settings(store, {{"access.mode", ""}}));
  EXPECT_EQ(get_setting(store, "access.mode").value(), std::optional<std::string>(""));
  ASSERT_TRUE(put_settings(store, {{"k", "first"}, {"k", "second"}}));
  EXPECT_EQ(get_setting(store, "k").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(put_settings(store, {}));
  // The store's own marker is a setting too.
  EXPECT_EQ(get_setting(store, "migration.legacy_json").value(), std::optional<std::string>("complete"));
}

TEST_F(SettingsStoreTest, LimitsAndWholeCallRollback) {
  const std::string key128(128, 'k');
  ASSERT_TRUE(put_settings(store, {{key128, std::string(65536, 'v')}}));
  EXPECT_EQ(get_setting(store, key128).value()->size(), 65536u);
  EXPECT_EQ(get_setting(store, std::string(129, 'k')).error().message(), "Invalid setting key");
  EXPECT_EQ(get_setting(store, "").error().message(), "Invalid setting key");

  ASSERT_TRUE(put_settings(store, {{"a", "old"}}));
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error;
  } cases[] = {
      {{{"a", "new"}, {std::string(129, 'k'), "x"}}, "Invalid setting key"},
      {{{"a", "new"}, {"", "x"}}, "Invalid setting key"},
      {{{"a", "new"}, {"b", std::string(65537, 'v')}}, "Setting value is too large"},
  };
  for (const auto& c : cases) {
    auto r = put_settings(store, c.pairs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(get_setting(store, "a").value(), std::optional<std::string>("old"));
    EXPECT_FALSE(get_setting(store, "b").value().has_value());
  }
}

TEST_F(SettingsStoreTest, ReportQueueBatches) {
  ASSERT_TRUE(open(store));
  // 120 finished sessions, one active and one queue row without history.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 120; ++i) {
    char hid[32];
    std::snprintf(hid, sizeof hid, "%027d", i);
    sql += "INSERT INTO history VALUES('" + std::string(hid) + "','123456789','',''," + std::to_string(1000 - i) +
           ",NULL,NULL,'',0,'outgoing','completed','');";
    sql += "INSERT INTO report_queue VALUES('" + std::string(hid) + "'," + std::to_string(i) + ");";
  }
  sql += "INSERT INTO history VALUES('active','123456789','','',1,NULL,NULL,'',0,'outgoing','active','');"
         "INSERT INTO report_queue VALUES('active',5);INSERT INTO report_queue VALUES('gone',5);COMMIT;";
  exec_sql(store.db_path, sql);
  EXPECT_EQ(count_report_queue(store).value(), 120);

  auto first = list_report_queue(store, 50);
  ASSERT_TRUE(first) << first.error().chain_text();
  ASSERT_EQ(first->size(), 50u);
  // Oldest session start first: the highest numbers started earliest.
  EXPECT_EQ((*first)[0].history.history_id, std::string(24, '0') + "119");
  EXPECT_EQ((*first)[0].queued_at, 119);
  EXPECT_EQ((*first)[49].history.history_id, std::string(25, '0') + "70");
  std::vector<std::pair<std::string, std::int64_t>> sent;
  for (const auto& e : *first) sent.emplace_back(e.history.history_id, e.queued_at);
  // One entry was queued again after it was read: its old pair removes nothing.
  exec_sql(store.db_path, "UPDATE report_queue SET queued_at=9999 WHERE history_id='" + sent[0].first + "'");
  ASSERT_TRUE(remove_reported(store, sent));
  EXPECT_EQ(count_report_queue(store).value(), 71);
  auto second = list_report_queue(store, 50);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 50u);
  EXPECT_EQ((*second)[0].history.history_id, sent[0].first);
  EXPECT_EQ((*second)[0].queued_at, 9999);
  EXPECT_EQ((*second)[1].history.history_id, std::string(25, '0') + "69");

  ASSERT_TRUE(clear_report_queue(store));
  EXPECT_EQ(count_report_queue(store).value(), 0);
  EXPECT_TRUE(list_report_queue(store, 50).value().empty());
  EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history"), "121");
}

}  // namespace
}  // namespace telvo::sqlite
