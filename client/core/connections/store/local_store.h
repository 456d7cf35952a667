// The local store: one SQLite database (<data>/data/telvo.db, schema version
// 2) of settings, saved devices, session history and the report queue.
//
// LocalStore is a plain value: it holds no open handle and may be copied to
// any thread. Every operation (saved_devices.h, history_store.h,
// settings_store.h) opens its own connection through sqlite::open, which
// brings the file to the current schema and runs the one-time import of the
// legacy JSON library, and closes it before returning. Several processes use
// the file at once; SQLite's file locking orders them (write transactions
// take the lock first with BEGIN IMMEDIATE; busy timeout 5 s).
#pragma once

#include "common/error.h"
#include "connections/records/records.h"
#include "connections/store/sqlite_db.h"

#include <filesystem>

namespace telvo::sqlite {

struct LocalStore {
  std::filesystem::path data_dir;
  std::filesystem::path db_path;

  // Computes db_path; touches no file.
  static LocalStore create(const std::filesystem::path& data_dir);
  // <data>/data, the folder of the database, the leases and the legacy library.
  std::filesystem::path store_dir() const { return data_dir / "data"; }
  std::filesystem::path leases_dir() const { return data_dir / "data" / "leases"; }
};

inline constexpr std::int64_t kSchemaVersion = 2;

// Opens a connection with the schema current and the legacy import done.
// Fails with "Unsupported local database schema; refusing to overwrite" for a
// newer file, which is then left untouched.
common::Result<Connection> open(const LocalStore& store);

// Writes one history row, replacing a row with the same history ID.
common::Result<void> insert_history(Connection& db, const library::History& history);

// The history columns in the order history_from_row reads them.
inline constexpr const char* kHistoryColumns =
    "SELECT history_id,device_id,account_name,account_email,connected_at,\n"
    "disconnected_at,duration_seconds,comment,comment_pending,direction,status,\n"
    "disconnect_reason FROM history";

// Converts one row of a kHistoryColumns query.
common::Result<library::History> history_from_row(const Statement& row);

// Unix seconds of a stored time column, converted (range checked).
common::Result<library::Timestamp> time_from_column(const Statement& row, int column);
// A stored count column that may be NULL (none); a negative value fails.
common::Result<std::optional<std::uint64_t>> optional_count_from_column(const Statement& row, int column);

// The current time as whole Unix seconds.
std::int64_t now_seconds();

}  // namespace telvo::sqlite
