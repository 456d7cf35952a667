/*
 * Records sessions in SQLite and pairs each session it begins with a locked lease file, so that a
 * crash can be told from a running session. begin_history locks the lease before it inserts the
 * active row; finalize_history and set_comment then update that row and queue a report. The system
 * drops a flock when its holder's process ends, so recover_interrupted takes an active row with a
 * missing or unlocked lease as interrupted. Callers must therefore keep the lease alive until the
 * row is finalized.
 */
#include "connections/store/history.h"

#include "common/atomic_file.h"
#include "connections/records/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

namespace telvo::sqlite {
namespace {

using common::Result;
using library::History;
using library::HistoryStatus;

common::Error os_error(const std::string& what, int err) {
  return common::Error::caused_by(what, common::errno_text(err));
}

// Repeats a call broken off by a signal. Other failures return with errno intact, which callers
// use to tell a held lock from a real error.
int flock_retry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

HistoryLease::~HistoryLease() {
  // The file goes while the lock is still held, so no process ever sees a
  // free lease file of this session; a failure to delete is harmless.
  ::unlink(path_.c_str());
  ::close(fd_);
}

// Maps a history ID to its lease file, with "ab*c" becoming "ab_c". begin_history and
// recover_interrupted must use the same mapping: if they differed, recovery would find no file and
// mark running sessions as interrupted.
std::filesystem::path lease_path(const LocalStore& store, std::string_view history_id) {
  std::string name(history_id);
  std::replace(name.begin(), name.end(), '*', '_');
  return store.data_dir / "data/leases" / name;
}

History new_history(const connections::DeviceId& id, library::SessionDirection direction,
                    std::string_view account_name, std::string_view account_email) {
  History h;
  h.history_id = connections::generate_device_id().text();
  h.device_id = id;
  h.account_name = std::string(connections::trim_unicode(account_name));
  h.account_email = connections::ascii_lower(connections::trim_unicode(account_email));
  h.connected_at = library::now_utc();
  h.direction = direction;
  h.status = HistoryStatus::Active;
  // Only outgoing sessions wait for a comment. The flag stays until set_comment clears it, and
  // recover_interrupted lists ended sessions that still have it.
  h.comment_pending = direction == library::SessionDirection::Outgoing;
  return h;
}

// The order matters: the lease is created and locked before the row exists. With the row first, a
// recovery running in another process could see an active session without a held lease and mark it
// interrupted.
Result<BegunHistory> begin_history(const LocalStore& store, const connections::DeviceId& id,
                                   library::SessionDirection direction, std::string_view account_name,
                                   std::string_view account_email) {
  // The limits count bytes of the text as given, before new_history trims it.
  if (account_name.size() > kMaxAccountNameBytes) return common::fail("Account name is too long");
  if (account_email.size() > kMaxAccountEmailBytes) return common::fail("Account email is too long");
  History h = new_history(id, direction, account_name, account_email);

  if (auto made = common::create_directories(store.leases_dir()); !made) return std::unexpected(made.error());
  const auto path = lease_path(store, h.history_id);
  // O_EXCL refuses a file that already exists, so two sessions cannot share a lease. O_CLOEXEC
  // keeps a program started by this process from inheriting the descriptor, which would hold the
  // lock after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error("Cannot create lease " + path.string(), errno));
  // From here on the lease owns the file; a failure below drops it, which
  // deletes the file again.
  auto lease = std::make_unique<HistoryLease>(fd, path);
  if (flock_retry(fd, LOCK_EX) != 0) return std::unexpected(os_error("Cannot lock lease " + path.string(), errno));

  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  if (auto r = insert_history(*db, h); !r) return std::unexpected(r.error());
  // Dropping the returned lease deletes its file; a row still active after that counts as
  // interrupted at the next recovery.
  return BegunHistory{std::move(h), std::move(lease)};
}

// The SELECT yields no row for an active or unknown session, so nothing is queued and the call
// still succeeds. A comment saved during a session is thus not queued until finalize_history calls
// this again.
Result<void> enqueue_report(Connection& db, std::string_view history_id) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto stmt = db.prepare(
      "INSERT OR REPLACE INTO report_queue(history_id,queued_at)\n"
      "SELECT history_id,?2 FROM history WHERE history_id=?1 AND status<>'active'");
  if (!stmt) return std::unexpected(stmt.error());
  // A system clock set before 1970 gives a negative count, which is stored as 0.
  stmt->bind(1, history_id).bind(2, static_cast<std::int64_t>(std::max<decltype(now)>(now, 0)));
  return stmt->run();
}

// Ends an active session once. A repeated call succeeds without changing the row, so the first
// status, times and reason stand; only an unknown pair of history and device ID is an error.
Result<void> finalize_history(const LocalStore& store, const connections::DeviceId& id, std::string_view history_id,
                              std::optional<std::uint64_t> duration_seconds, HistoryStatus status,
                              std::string_view reason) {
  if (status == HistoryStatus::Active) return common::fail("Cannot finalize with active status");
  if (reason.size() > kMaxDisconnectReasonBytes) return common::fail("Disconnect reason is too long");
  // The column holds signed 64-bit integers; a larger value would turn negative in the cast below.
  if (duration_seconds && *duration_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return common::fail("Session duration is out of range");
  }
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  std::optional<std::int64_t> ended, duration;
  // The end time is recorded only along with a known duration; otherwise both stay empty.
  if (duration_seconds) {
    ended = now_seconds();
    duration = static_cast<std::int64_t>(*duration_seconds);
  }
  auto update = db->prepare(
      "UPDATE history SET status=?2,disconnected_at=?3,duration_seconds=?4,\n"
      "disconnect_reason=?5 WHERE history_id=?1 AND device_id=?6 AND status='active'");
  if (!update) return std::unexpected(update.error());
  update->bind(1, history_id).bind(2, library::status_text(status)).bind(3, ended).bind(4, duration);
  update->bind(5, reason).bind(6, id.text());
  if (auto r = update->run(); !r) return r;
  // No change means either that the row has already ended or that it does not exist. The second
  // query tells the two apart.
  if (db->changes() == 0) {
    auto exists = db->prepare("SELECT EXISTS(SELECT 1 FROM history WHERE history_id=?1 AND device_id=?2)");
    if (!exists) return std::unexpected(exists.error());
    exists->bind(1, history_id).bind(2, id.text());
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    auto found = exists->integer(0);
    if (!found) return std::unexpected(found.error());
    // An existing row was finalized before (or marked by recovery) and keeps its values.
    if (*found == 0) return common::fail("Session history not found");
  }
  // Also reached for a row that ended earlier, so calling again can queue a report whose first
  // attempt failed.
  return enqueue_report(*db, history_id);
}

// Works for active and ended sessions alike. An empty comment also clears comment_pending, so the
// session is no longer offered as waiting for one.
Result<void> set_comment(const LocalStore& store, const connections::DeviceId& id, std::string_view history_id,
                         std::string_view comment) {
  if (comment.size() > kMaxCommentBytes) return common::fail("Comment is too long");
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto update = db->prepare(
      "UPDATE history SET comment=?2,comment_pending=0\n"
      "WHERE history_id=?1 AND device_id=?3");
  if (!update) return std::unexpected(update.error());
  update->bind(1, history_id).bind(2, connections::trim_unicode(comment)).bind(3, id.text());
  if (auto r = update->run(); !r) return r;
  // SQLite counts matched rows even when the values stay the same, so saving an identical comment
  // again still gives 1.
  if (db->changes() != 1) return common::fail("Session history not found");
  return enqueue_report(*db, history_id);
}

Result<std::vector<History>> query_history(Connection& db, const std::optional<connections::DeviceId>& id,
                                           bool active_only) {
  std::string sql = kHistoryColumns;
  std::vector<std::string> conditions;
  if (id) conditions.push_back("device_id=?1");
  // The placeholder number depends on the device condition: both filters give "device_id=?1 AND
  // status=?2", the status alone "status=?1". The binds below must follow the same choice.
  if (active_only) conditions.push_back(id ? "status=?2" : "status=?1");
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  // The history ID settles the order of sessions that began in the same second.
  sql += " ORDER BY connected_at DESC,history_id DESC";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (id) stmt->bind(1, id->text());
  if (active_only) stmt->bind(id ? 2 : 1, std::string_view("active"));
  std::vector<History> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto h = history_from_row(*stmt);
    // One unreadable row fails the whole query rather than being left out silently.
    if (!h) return std::unexpected(h.error());
    rows.push_back(std::move(*h));
  }
}

Result<std::vector<History>> list_history(const LocalStore& store, const std::optional<connections::DeviceId>& id) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  return query_history(*db, id, false);
}

Result<std::vector<History>> list_all_history(const LocalStore& store) { return list_history(store, std::nullopt); }

namespace {

// A lease file opened by recovery; closing it releases the test lock.
struct OpenLease {
  int fd = -1;
  std::filesystem::path path;
  OpenLease() = default;
  OpenLease(int f, std::filesystem::path p) : fd(f), path(std::move(p)) {}
  // The source is set to -1 so that its destructor closes nothing. Otherwise moving a lease into
  // the vector would close the descriptor and release the lock at once.
  OpenLease(OpenLease&& o) noexcept : fd(std::exchange(o.fd, -1)), path(std::move(o.path)) {}
  OpenLease& operator=(OpenLease&&) = delete;
  ~OpenLease() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Marks active sessions without a living holder as interrupted, then returns the ended sessions
// that still wait for a comment, newest first. A missing lease file or a granted lock means the
// holder is gone; a refused lock means the session is still running and its row stays as it is.
Result<std::vector<History>> recover_interrupted(const LocalStore& store) {
  auto db = open(store);
  if (!db) return std::unexpected(db.error());
  auto active = query_history(*db, std::nullopt, true);
  if (!active) return std::unexpected(active.error());

  // Leases whose lock was granted: kept locked until the rows are committed
  // as interrupted, then deleted, so that the leases folder does not grow
  // with every crash.
  std::vector<OpenLease> freed;
  auto marked = write_transaction(*db, [&]() -> Result<void> {
    for (const History& h : *active) {
      const auto path = lease_path(store, h.history_id);
      // Opened without O_CREAT, since a missing file is itself the sign of an ended holder.
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      bool interrupted = false;
      if (fd < 0) {
        if (errno != ENOENT) return std::unexpected(os_error("Cannot open lease " + path.string(), errno));
        interrupted = true;
      } else {
        OpenLease lease(fd, path);
        // LOCK_NB returns at once instead of waiting for a running session to end. A flock belongs
        // to the open file, so this separate open is refused even when the holder is this same
        // process.
        if (flock_retry(fd, LOCK_EX | LOCK_NB) == 0) {
          interrupted = true;
          freed.push_back(std::move(lease));
        } else if (errno != EWOULDBLOCK) {
          return std::unexpected(os_error("Cannot test lease " + path.string(), errno));
        }
      }
      if (!interrupted) continue;
      // The active list was read before the transaction began. Repeating the status test here
      // keeps a session that was finalized in the meantime from being overwritten.
      auto mark = db->prepare(
          "UPDATE history SET status='interrupted',\n"
          "disconnect_reason='application_interrupted; exact end time unknown'\n"
          "WHERE history_id=?1 AND status='active'");
      if (!mark) return std::unexpected(mark.error());
      mark->bind(1, h.history_id);
      if (auto r = mark->run(); !r) return r;
    }
    return {};
  });
  // On failure the vector's destructors close the descriptors but leave the files, so the next
  // recovery can test them again.
  if (!marked) return std::unexpected(marked.error());
  // Deleted before the descriptors close, the same order as in ~HistoryLease.
  for (const OpenLease& lease : freed) ::unlink(lease.path.c_str());
  freed.clear();

  // Read afresh, because the rows marked above have a new status and may now belong in the result.
  auto all = query_history(*db, std::nullopt, false);
  if (!all) return std::unexpected(all.error());
  std::vector<History> pending;
  for (History& h : *all) {
    if (h.status != HistoryStatus::Active && h.comment_pending) pending.push_back(std::move(h));
  }
  // The query already orders by connected_at (whole seconds) and history ID;
  // the stable sort keeps that order among equal times.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const History& a, const History& b) { return a.connected_at > b.connected_at; });
  return pending;
}

}  // namespace telvo::sqlite
