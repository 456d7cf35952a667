// History rows and saved devices for reporting tests, written through the
// store's own functions.
#pragma once

#include "connections/store/local_store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace telvo::reporting::testing {

struct Row {
  std::string device = "123456789";  // Device ID text
  std::int64_t connected_at = 1'700'000'000;
  std::optional<std::uint64_t> duration = 120;  // disconnected_at follows from it
  library::HistoryStatus status = library::HistoryStatus::Completed;
  library::SessionDirection direction = library::SessionDirection::Outgoing;
  std::string account_name = "Ann";
  std::string account_email = "ann@example.com";
  std::string comment = "Fixed the printer";
  std::string reason = "session_closed";
  bool queue = true;  // put it in the report queue
};

// Writes the row (and queues it); returns its history id.
std::string add_history(const sqlite::LocalStore& store, const Row& row);
void save_device(const sqlite::LocalStore& store, const std::string& device, const std::string& name);
// Stores the setting `key` as a blob, which the store then fails to read
// as text: a read error that leaves every other operation working.
void break_setting(const sqlite::LocalStore& store, const std::string& key);
// Runs SQL directly on the store's database.
void exec_sql(const sqlite::LocalStore& store, const char* sql);
std::int64_t query_count(const sqlite::LocalStore& store, const char* sql);

}  // namespace telvo::reporting::testing
