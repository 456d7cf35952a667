// Tracked session history with leases.
//
// While a session runs, its process holds a lease: <data>/data/leases/<id>
// (the history ID with '*' as '_'), created new and locked (flock, on its own
// descriptor) before the row is written. The caller finalizes the row, then
// drops the lease. An active row whose lease is free or missing belongs to a
// process that is gone; recover_interrupted marks it interrupted.
//
//   auto begun = sqlite::begin_history(store, id, SessionDirection::Outgoing, name, email);
//   ... session ...
//   sqlite::finalize_history(store, id, begun->history.history_id, secs, HistoryStatus::Completed,
//                            "session_closed");
//   begun->lease.reset();   // only after finalizing
#pragma once

#include "common/error.h"
#include "connections/store/local_store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace telvo::sqlite {

inline constexpr std::size_t kMaxAccountNameBytes = 256;
inline constexpr std::size_t kMaxAccountEmailBytes = 320;
inline constexpr std::size_t kMaxCommentBytes = 16384;
inline constexpr std::size_t kMaxDisconnectReasonBytes = 4096;

inline constexpr const char* kInterruptedReason = "application_interrupted; exact end time unknown";

// The held lease of one running session. Dropping it deletes the lease file
// and releases the lock.
class HistoryLease {
public:
  HistoryLease(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  HistoryLease(const HistoryLease&) = delete;
  HistoryLease& operator=(const HistoryLease&) = delete;
  ~HistoryLease();
  const std::filesystem::path& path() const { return path_; }

private:
  int fd_;
  std::filesystem::path path_;
};

struct BegunHistory {
  library::History history;
  std::unique_ptr<HistoryLease> lease;
};

// The lease file of a history ID.
std::filesystem::path lease_path(const LocalStore& store, std::string_view history_id);

// A new active record (not stored): fresh history ID, the current time,
// account name trimmed, e-mail trimmed and in ASCII lower case, comment
// pending for an outgoing session.
library::History new_history(const connections::DeviceId& id, library::SessionDirection direction,
                             std::string_view account_name, std::string_view account_email);

common::Result<BegunHistory> begin_history(const LocalStore& store, const connections::DeviceId& id,
                                           library::SessionDirection direction, std::string_view account_name,
                                           std::string_view account_email);

// Closes an active row with its final status; a row already finished keeps
// its values. Queues the row for reporting.
common::Result<void> finalize_history(const LocalStore& store, const connections::DeviceId& id,
                                      std::string_view history_id, std::optional<std::uint64_t> duration_seconds,
                                      library::HistoryStatus status, std::string_view reason);

// Stores the trimmed comment and clears comment_pending; queues a finished row.
common::Result<void> set_comment(const LocalStore& store, const connections::DeviceId& id,
                                 std::string_view history_id, std::string_view comment);

// The device's rows (all rows without a device), newest first.
common::Result<std::vector<library::History>> list_history(const LocalStore& store,
                                                           const std::optional<connections::DeviceId>& id);
common::Result<std::vector<library::History>> list_all_history(const LocalStore& store);

// Marks the active rows whose lease is free or missing as interrupted (and
// deletes their lease files), then returns the finished rows whose comment
// is still pending, newest first.
common::Result<std::vector<library::History>> recover_interrupted(const LocalStore& store);

// Within the store.
common::Result<std::vector<library::History>> query_history(Connection& db,
                                                            const std::optional<connections::DeviceId>& id,
                                                            bool active_only);
common::Result<void> enqueue_report(Connection& db, std::string_view history_id);

}  // namespace telvo::sqlite
