#include "connections/store/sqlite_db.h"

#include <sqlite3.h>

namespace telvo::sqlite {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

common::Error type_error(int column, const char* expected, int found) {
  return common::Error("Invalid column type " + std::string(type_name(found)) + " at index " +
                       std::to_string(column) + ", expected " + expected);
}

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

common::Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite hands back a handle even when the open fails; it must be closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string cause = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(common::Error::caused_by("Cannot open " + path.string(), cause));
  }
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(conn.last_error());
  return conn;
}

common::Error Connection::last_error() const { return common::Error(sqlite3_errmsg(db_.get())); }

common::Result<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return common::fail(text);
  }
  return {};
}

common::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  return Statement(db_.get(), stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

common::Result<std::int64_t> Connection::query_int(const char* sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return common::fail(std::string("Query returned no rows: ") + sql);
  return stmt->integer(0);
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
          SQLITE_OK &&
      !bind_error_) {
    bind_error_ = common::Error(sqlite3_errmsg(db_));
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK && !bind_error_) {
    bind_error_ = common::Error(sqlite3_errmsg(db_));
  }
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK && !bind_error_) {
    bind_error_ = common::Error(sqlite3_errmsg(db_));
  }
  return *this;
}

common::Result<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::fail(sqlite3_errmsg(db_));
}

common::Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

common::Result<std::string> Statement::text(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "Text", type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  int size = sqlite3_column_bytes(stmt_.get(), column);
  return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

common::Result<std::int64_t> Statement::integer(int column) const {
  int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(column, "Integer", type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

common::Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>{};
  auto v = integer(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

common::Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>{};
  auto v = text(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

common::Result<void> write_transaction(Connection& db, const std::function<common::Result<void>()>& body) {
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  common::Result<void> result = body();
  if (result) result = db.exec("COMMIT");
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace telvo::sqlite
