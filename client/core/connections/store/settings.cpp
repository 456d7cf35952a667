#include "connections/store/settings.h"

#include "connections/store/history.h"

#include <map>

namespace telvo::sqlite {
namespace {

using common::Result;

bool valid_key(std::string_view key) { return !key.empty() && key.size() <= kMaxSettingKeyBytes; }

}  // namespace

Result<std::optional<std::string>> get_setting(const LocalStore& store, std::string_view key) {
  if (!valid_key(key)) return common::fail("Invalid setting key");
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare("SELECT value FROM settings WHERE key=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = stmt->text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<void> put_settings(const LocalStore& store, const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return write_transaction(*db, [&]() -> Result<void> {
    for (const auto& [key, value] : pairs) {
      // Checked pair by pair inside the transaction: a bad pair undoes the earlier ones.
      if (!valid_key(key)) return common::fail("Invalid setting key");
      if (value.size() > kMaxSettingValueBytes) return common::fail("Setting value is too large");
      auto stmt = db->prepare(
          "INSERT INTO settings(key,value) VALUES(?1,?2)\n"
          "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
      if (!stmt) return std::unexpected(stmt.error());
      stmt->bind(1, key).bind(2, value);
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

Result<std::vector<ReportEntry>> list_report_queue(const LocalStore& store, std::int64_t limit) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->prepare(
      "SELECT q.history_id,q.queued_at FROM report_queue q\n"
      "JOIN history h ON h.history_id=q.history_id\n"
      "WHERE h.status<>'active' ORDER BY h.connected_at,q.history_id LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, limit);
  std::vector<std::pair<std::string, std::int64_t>> queued;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->text(0);
    if (!id) return std::unexpected(id.error());
    auto at = stmt->integer(1);
    if (!at) return std::unexpected(at.error());
    queued.emplace_back(std::move(*id), *at);
  }
  std::vector<ReportEntry> entries;
  if (queued.empty()) return entries;
  auto rows = query_history(*db, std::nullopt, false);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, const library::History*> by_id;
  for (const auto& h : *rows) by_id.emplace(h.history_id, &h);
  for (const auto& [id, at] : queued) {
    auto found = by_id.find(id);
    if (found != by_id.end()) entries.push_back(ReportEntry{*found->second, at});
  }
  return entries;
}

Result<std::int64_t> count_report_queue(const LocalStore& store) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return db->query_int(
      "SELECT COUNT(*) FROM report_queue q JOIN history h ON h.history_id=q.history_id\n"
      "WHERE h.status<>'active'");
}

Result<void> remove_reported(const LocalStore& store, const std::vector<std::pair<std::string, std::int64_t>>& sent) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return write_transaction(*db, [&]() -> Result<void> {
    for (const auto& [id, at] : sent) {
      auto stmt = db->prepare("DELETE FROM report_queue WHERE history_id=?1 AND queued_at=?2");
      if (!stmt) return std::unexpected(stmt.error());
      stmt->bind(1, id).bind(2, at);
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

Result<void> clear_report_queue(const LocalStore& store) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return db->exec("DELETE FROM report_queue");
}

}  // namespace telvo::sqlite
