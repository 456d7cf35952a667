// Thin RAII layer over the SQLite 3 C API for the local store: one
// connection, prepared statements with positional parameters, and the
// write-transaction rule. Values from outside only ever reach SQL through
// bound parameters.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace telvo::sqlite {

class Statement;

class Connection {
public:
  // Opens (creating) the file read-write with URI names allowed and no
  // per-connection mutex, and sets the 5 s busy timeout. Fails with
  // "Cannot open {path}" and the cause beneath it.
  static common::Result<Connection> open(const std::filesystem::path& path);

  // Runs a batch of statements separated by ';'.
  common::Result<void> exec(const char* sql);
  common::Result<Statement> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;
  // One integer of a single-row query without parameters ("PRAGMA user_version").
  common::Result<std::int64_t> query_int(const char* sql);

  // The connection's last error text.
  common::Error last_error() const;

private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
  friend class Statement;
};

class Statement {
public:
  // Parameters are numbered from 1, as ?1, ?2 ... in the SQL text.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::optional<std::int64_t> value);

  // Steps once: true when a row is available, false when done.
  common::Result<bool> step();
  // Steps until done.
  common::Result<void> run();

  // Column readers; each checks the stored type and fails with a type error
  // naming the column index.
  bool is_null(int column) const;
  common::Result<std::string> text(int column) const;
  common::Result<std::int64_t> integer(int column) const;
  common::Result<std::optional<std::int64_t>> optional_integer(int column) const;
  common::Result<std::optional<std::string>> optional_text(int column) const;

private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  std::optional<common::Error> bind_error_;
  friend class Connection;
};

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; on any failure rolls
// back (ignoring a failing rollback) and returns the first failure.
common::Result<void> write_transaction(Connection& db, const std::function<common::Result<void>()>& body);

}  // namespace telvo::sqlite
