// Settings (key-value texts) and the queue of finished sessions waiting for
// online reporting.
#pragma once

#include "common/error.h"
#include "connections/store/local_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvo::sqlite {

inline constexpr std::size_t kMaxSettingKeyBytes = 128;
inline constexpr std::size_t kMaxSettingValueBytes = 65536;

// nullopt when the key was never written.
common::Result<std::optional<std::string>> get_setting(const LocalStore& store, std::string_view key);
// Writes every pair in one transaction: all or none.
common::Result<void> put_settings(const LocalStore& store,
                                  const std::vector<std::pair<std::string, std::string>>& pairs);

struct ReportEntry {
  library::History history;
  std::int64_t queued_at = 0;  // milliseconds since the Unix epoch
};

// At most `limit` queued finished sessions, oldest session start first.
common::Result<std::vector<ReportEntry>> list_report_queue(const LocalStore& store, std::int64_t limit);
common::Result<std::int64_t> count_report_queue(const LocalStore& store);
// Removes the exact (history ID, queued_at) pairs; a pair queued again since
// it was read stays.
common::Result<void> remove_reported(const LocalStore& store,
                                     const std::vector<std::pair<std::string, std::int64_t>>& sent);
common::Result<void> clear_report_queue(const LocalStore& store);

}  // namespace telvo::sqlite
