#include "client_cli/reporting/tests/support/history_fixture.h"

#include "connections/store/history.h"
#include "connections/store/saved_devices.h"

#include <gtest/gtest.h>

namespace telvo::reporting::testing {

std::string add_history(const sqlite::LocalStore& store, const Row& row) {
  auto id = connections::parse_device_id(row.device);
  EXPECT_TRUE(id.has_value()) << row.device;
  library::History h = sqlite::new_history(id.value_or(connections::DeviceId{}), row.direction, row.account_name,
                                           row.account_email);
  h.account_name = row.account_name;
  h.account_email = row.account_email;
  h.connected_at = library::Timestamp{row.connected_at, 0};
  h.duration_seconds = row.duration;
  if (row.duration) h.disconnected_at = library::Timestamp{row.connected_at + static_cast<std::int64_t>(*row.duration), 0};
  h.comment = row.comment;
  h.comment_pending = false;
  h.status = row.status;
  h.disconnect_reason = row.reason;
  auto db = sqlite::open(store);
  EXPECT_TRUE(db.has_value());
  if (!db) return {};
  EXPECT_TRUE(sqlite::insert_history(*db, h).has_value());
  if (row.queue) {
    EXPECT_TRUE(sqlite::enqueue_report(*db, h.history_id).has_value());
  }
  return h.history_id;
}

void save_device(const sqlite::LocalStore& store, const std::string& device, const std::string& name) {
  auto id = connections::parse_device_id(device);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(sqlite::save_device(store, *id, name, "", sqlite::SaveMode::Add).has_value());
}

void break_setting(const sqlite::LocalStore& store, const std::string& key) {
  exec_sql(store, ("INSERT OR REPLACE INTO settings(key,value) VALUES('" + key + "',X'41')").c_str());
}

void exec_sql(const sqlite::LocalStore& store, const char* sql) {
  auto db = sqlite::open(store);
  ASSERT_TRUE(db.has_value());
  auto r = db->exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error().chain_text();
}

std::int64_t query_count(const sqlite::LocalStore& store, const char* sql) {
  auto db = sqlite::open(store);
  EXPECT_TRUE(db.has_value());
  if (!db) return -1;
  auto n = db->query_int(sql);
  EXPECT_TRUE(n.has_value());
  return n.value_or(-1);
}

}  // namespace telvo::reporting::testing
