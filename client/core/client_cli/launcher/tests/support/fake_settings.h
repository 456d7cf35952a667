// A settings table in memory for the launcher's tests: it fails the reads
// of chosen keys, or every write, on request.
#pragma once

#include "client_cli/launcher/access.h"

#include <map>
#include <set>
#include <string>

namespace telvo::launcher::testing_support {

class FakeSettings final : public SettingsTable {
public:
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> failing_keys;
  bool fail_put = false;
  int puts = 0;

  common::Result<std::optional<std::string>> get(std::string_view key) override {
    if (failing_keys.contains(key)) return common::fail("disk I/O error");
    auto it = values.find(key);
    if (it == values.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  common::Result<void> put(const std::vector<std::pair<std::string, std::string>>& pairs) override {
    ++puts;
    if (fail_put) return common::fail("database is locked");
    for (const auto& [k, v] : pairs) values[k] = v;
    return {};
  }
};

}  // namespace telvo::launcher::testing_support
