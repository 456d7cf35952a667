#include "connections/store/local_store.h"

#include "common/atomic_file.h"
#include "common/private_files.h"
#include "connections/identity/data_dir.h"
#include "connections/store/legacy_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace telvo::sqlite {
namespace {

using common::Result;
using library::History;

constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL,value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS devices (device_id TEXT PRIMARY KEY NOT NULL,display_name TEXT NOT NULL,"
    "notes TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS history (history_id TEXT PRIMARY KEY NOT NULL,device_id TEXT NOT NULL,"
    "account_name TEXT NOT NULL DEFAULT '',account_email TEXT NOT NULL DEFAULT '',"
    "connected_at INTEGER NOT NULL,disconnected_at INTEGER,duration_seconds INTEGER,"
    "comment TEXT NOT NULL,comment_pending INTEGER NOT NULL,direction TEXT NOT NULL,"
    "status TEXT NOT NULL,disconnect_reason TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS history_device_time ON history(device_id, connected_at DESC, history_id DESC);\n"
    "PRAGMA user_version=2;\n";

constexpr const char* kMigrateFrom1 =
    "ALTER TABLE history ADD COLUMN account_name TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE history ADD COLUMN account_email TEXT NOT NULL DEFAULT '';\n"
    "PRAGMA user_version=2;\n";

constexpr const char* kUnsupported = "Unsupported local database schema; refusing to overwrite";

// Brings a version 0 or 1 file to version 2. The version is read again
// under the write lock, so that a second process that opened the file at the
// same moment finds the work done and changes nothing.
Result<void> migrate(Connection& db) {
  return write_transaction(db, [&]() -> Result<void> {
    auto version = db.query_int("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    if (*version > kSchemaVersion) return common::fail(kUnsupported);
    if (*version == 0) return db.exec(kCreateTables);
    if (*version == 1) return db.exec(kMigrateFrom1);
    return {};
  });
}

Result<bool> has_import_marker(Connection& db) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key='migration.legacy_json'");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->step();
}

// The one-time import of the legacy JSON library; done once the marker row
// exists. The rows and the marker are written in one transaction.
Result<void> import_legacy(const LocalStore& store, Connection& db) {
  auto done = has_import_marker(db);
  if (!done) return std::unexpected(done.error());
  if (*done) return {};

  const auto legacy = store.store_dir();
  auto ids = library::legacy_device_ids(legacy);
  if (!ids) return std::unexpected(ids.error());
  auto devices = library::legacy_devices(legacy);
  if (!devices) return std::unexpected(devices.error());

  // Taken IMMEDIATE rather than DEFERRED so that the marker can be checked
  // again under the write lock: of two processes importing at once, the
  // second finds the marker and does nothing.
  return write_transaction(db, [&]() -> Result<void> {
    auto again = has_import_marker(db);
    if (!again) return std::unexpected(again.error());
    if (*again) return {};
    for (const auto& d : *devices) {
      auto stmt = db.prepare(
          "INSERT OR REPLACE INTO devices(device_id,display_name,notes,created_at,updated_at)\n"
          "VALUES(?1,?2,?3,?4,?5)");
      if (!stmt) return std::unexpected(stmt.error());
      stmt->bind(1, d.device_id.text())
          .bind(2, d.display_name)
          .bind(3, d.notes)
          .bind(4, library::unix_seconds(d.created_at))
          .bind(5, library::unix_seconds(d.updated_at));
      if (auto r = stmt->run(); !r) return r;
    }
    for (const auto& id : *ids) {
      auto history = library::legacy_device_history(legacy, id);
      if (!history) return std::unexpected(history.error());
      for (const History& h : *history) {
        if (auto r = insert_history(db, h); !r) return r;
      }
    }
    return db.exec("INSERT INTO settings(key,value) VALUES('migration.legacy_json','complete')");
  });
}

}  // namespace

LocalStore LocalStore::create(const std::filesystem::path& data_dir) {
  return LocalStore{data_dir, data_dir / "data/telvo.db"};
}

std::int64_t now_seconds() { return library::unix_seconds(library::now_utc()); }

Result<Connection> open(const LocalStore& store) {
  if (auto opened = connections::open_data_dir(store.data_dir); !opened) return std::unexpected(opened.error());
  if (auto made = common::create_directories(store.db_path.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  // The database is made 0600 before SQLite opens it; its journal takes the
  // database's mode.
  auto file = common::open_private_file(store.db_path, O_RDWR);
  if (!file) return std::unexpected(file.error());
  ::close(*file);
  auto db = Connection::open(store.db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = db->exec("PRAGMA journal_mode=DELETE;\nPRAGMA synchronous=FULL;\nPRAGMA foreign_keys=ON;"); !r) {
    return std::unexpected(r.error());
  }
  auto version = db->query_int("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return common::fail(kUnsupported);
  if (*version < kSchemaVersion) {
    if (auto r = migrate(*db); !r) return std::unexpected(r.error());
  }
  if (auto r = db->exec("CREATE TABLE IF NOT EXISTS report_queue (history_id TEXT PRIMARY KEY NOT NULL,"
                        "queued_at INTEGER NOT NULL);");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = import_legacy(store, *db); !r) return std::unexpected(r.error());
  return db;
}

Result<void> insert_history(Connection& db, const History& h) {
  auto stmt = db.prepare(
      "INSERT OR REPLACE INTO history(history_id,device_id,account_name,account_email,\n"
      "connected_at,disconnected_at,duration_seconds,comment,comment_pending,direction,status,\n"
      "disconnect_reason)\n"
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!stmt) return std::unexpected(stmt.error());
  if (h.duration_seconds && *h.duration_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return common::fail("Session duration is out of range");
  }
  std::optional<std::int64_t> disconnected;
  if (h.disconnected_at) disconnected = library::unix_seconds(*h.disconnected_at);
  std::optional<std::int64_t> duration;
  if (h.duration_seconds) duration = static_cast<std::int64_t>(*h.duration_seconds);
  stmt->bind(1, h.history_id)
      .bind(2, h.device_id.text())
      .bind(3, h.account_name)
      .bind(4, h.account_email)
      .bind(5, library::unix_seconds(h.connected_at))
      .bind(6, disconnected)
      .bind(7, duration)
      .bind(8, h.comment)
      .bind(9, std::int64_t{h.comment_pending ? 1 : 0})
      .bind(10, library::direction_store_text(h.direction))
      .bind(11, library::status_text(h.status))
      .bind(12, h.disconnect_reason);
  return stmt->run();
}

Result<library::Timestamp> time_from_column(const Statement& row, int column) {
  auto secs = row.integer(column);
  if (!secs) return std::unexpected(secs.error());
  return library::from_unix_seconds(*secs);
}

Result<std::optional<std::uint64_t>> optional_count_from_column(const Statement& row, int column) {
  auto value = row.optional_integer(column);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::uint64_t>{};
  if (**value < 0) {
    return common::fail("Integer " + std::to_string(**value) + " out of range at index " + std::to_string(column));
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(**value));
}

Result<History> history_from_row(const Statement& row) {
  History h;
  auto direction = row.text(9);
  if (!direction) return std::unexpected(direction.error());
  auto d = library::direction_from_store_text(*direction);
  if (!d) return common::fail("Invalid history direction " + *direction);
  h.direction = *d;
  auto status = row.text(10);
  if (!status) return std::unexpected(status.error());
  auto s = library::status_from_text(*status);
  if (!s) return common::fail("Invalid history status " + *status);
  h.status = *s;

  TELVO_TAKE(h.history_id, row.text(0));
  std::string device;
  TELVO_TAKE(device, row.text(1));
  TELVO_TAKE(h.device_id, connections::parse_device_id(device));
  TELVO_TAKE(h.account_name, row.text(2));
  TELVO_TAKE(h.account_email, row.text(3));
  TELVO_TAKE(h.connected_at, time_from_column(row, 4));
  if (!row.is_null(5)) TELVO_TAKE(h.disconnected_at, time_from_column(row, 5));
  TELVO_TAKE(h.duration_seconds, optional_count_from_column(row, 6));
  TELVO_TAKE(h.comment, row.text(7));
  std::int64_t pending = 0;
  TELVO_TAKE(pending, row.integer(8));
  h.comment_pending = pending != 0;
  TELVO_TAKE(h.disconnect_reason, row.text(11));
  return h;
}

}  // namespace telvo::sqlite
