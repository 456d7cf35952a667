// Direct SQL on a store file, for setting up and inspecting fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {

// Runs a batch; fails the current test on an error.
void exec_sql(const std::filesystem::path& db, const std::string& sql);
// The rows of a query, each row's columns joined by '|' (NULL as "NULL").
std::vector<std::string> query_rows(const std::filesystem::path& db, const std::string& sql);
// The single value of a one-row, one-column query.
std::string query_value(const std::filesystem::path& db, const std::string& sql);

}  // namespace telvo::testing
