#include "connections/store/tests/support/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace telvo::testing {
namespace {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close(db); }
};

}  // namespace

void exec_sql(const std::filesystem::path& path, const std::string& sql) {
  Db db(path);
  char* message = nullptr;
  if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << (message ? message : "?") << "\n" << sql;
  }
  sqlite3_free(message);
}

std::vector<std::string> query_rows(const std::filesystem::path& path, const std::string& sql) {
  Db db(path);
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << sqlite3_errmsg(db.db) << "\n" << sql;
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i != 0) row += "|";
      const auto* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string query_value(const std::filesystem::path& path, const std::string& sql) {
  auto rows = query_rows(path, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

}  // namespace telvo::testing
