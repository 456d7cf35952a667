/*
 * Runs the history functions on a real database in a temporary folder and checks the outcome with
 * direct SQL, so the tests see what was stored and not just what a call returned. A session begins
 * as an active row guarded by a lease file, and it gets a row in report_queue when it is finalized
 * or commented on afterwards. Recovery turns active rows into interrupted ones when their lease
 * file is missing or its holder is dead. Two tests fork children and kill them with SIGKILL to
 * leave such rows behind.
 */
#include "connections/store/history.h"

#include "connections/store/settings.h"
#include "connections/store/tests/support/sql.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace telvo::sqlite {
namespace {

namespace fs = std::filesystem;
using library::History;
using library::HistoryStatus;
using library::SessionDirection;
using telvo::testing::exec_sql;
using telvo::testing::query_rows;
using telvo::testing::query_value;
using telvo::testing::TempDir;

// The parse result is dereferenced without a check, so pass only literals that are valid device
// ids.
connections::DeviceId id(const char* text) { return *connections::parse_device_id(text); }
const connections::DeviceId kDesk = id("123456789");

// `store` is built from `dir.path()`, so `dir` must stay declared first: members are constructed
// in this order and destroyed in reverse, which keeps the folder in place for as long as the store
// exists.
class HistoryStoreTest : public ::testing::Test {
protected:
  TempDir dir;
  LocalStore store = LocalStore::create(dir.path());

  // Callers must keep the returned object for as long as the session should count as live, because
  // it owns the lease. A failure is reported with EXPECT since the fatal ASSERT macros cannot be
  // used in a function that returns a value.
  BegunHistory begin(SessionDirection direction = SessionDirection::Outgoing) {
    auto begun = begin_history(store, kDesk, direction, "", "");
    EXPECT_TRUE(begun) << begun.error().chain_text();
    return std::move(*begun);
  }
  // `columns` may be any SQL expression, so a test can join several columns with || and compare
  // them in one go. A NULL operand makes the whole joined text NULL, which is why nullable columns
  // are wrapped in IFNULL.
  std::string row(const std::string& history_id, const std::string& columns) {
    return query_value(store.db_path, "SELECT " + columns + " FROM history WHERE history_id='" + history_id + "'");
  }
  // Returns the number of queue rows and the latest time as "count:time". With no row MAX gives
  // NULL, which IFNULL turns into empty text, so an unqueued session reads "0:"; one row queued at
  // time 1 reads "1:1".
  std::string queued_at(const std::string& history_id) {
    return query_value(store.db_path, "SELECT COUNT(*)||':'||IFNULL(MAX(queued_at),'') FROM report_queue WHERE history_id='" +
                                          history_id + "'");
  }
};

TEST_F(HistoryStoreTest, BeginWritesAnActiveRowUnderALease) {
  // The outer spaces must be trimmed from both values and the email lowercased, while the name
  // keeps its inner space and its case.
  auto out = begin_history(store, kDesk, SessionDirection::Outgoing, "  Ann Lee ", "  Ann.Lee@Example.COM ");
  ASSERT_TRUE(out) << out.error().chain_text();
  const History& h = out->history;
  EXPECT_TRUE(connections::parse_device_id(h.history_id));
  // An outgoing session starts with comment_pending 1, while the end time and duration stay NULL
  // until it is finalized.
  EXPECT_EQ(row(h.history_id,
                "account_name||'|'||account_email||'|'||comment||'|'||comment_pending||'|'||direction||'|'||status||'|'||"
                "disconnect_reason||'|'||IFNULL(disconnected_at,'NULL')||'|'||IFNULL(duration_seconds,'NULL')"),
            "Ann Lee|ann.lee@example.com||1|outgoing|active||NULL|NULL");
  EXPECT_TRUE(fs::exists(out->lease->path()));
  auto incoming = begin(SessionDirection::Incoming);
  // An incoming session does not wait for a comment, so its flag is 0 from the start.
  EXPECT_EQ(row(incoming.history.history_id, "comment_pending||direction"), "0incoming");
  // The path is copied first because the lease can no longer be asked for it after the reset.
  const auto path = out->lease->path();
  out->lease.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryStoreTest, AccountLimitsAreCheckedBeforeAnythingIsCreated) {
  // Lengths of exactly 256 and 320 are accepted; the calls below go one over each limit.
  EXPECT_TRUE(begin_history(store, kDesk, SessionDirection::Outgoing, std::string(256, 'a'), std::string(320, 'e')));
  // A second, untouched folder is needed, since the successful call above has already created
  // files in the first one.
  TempDir fresh;
  auto other = LocalStore::create(fresh.path());
  EXPECT_EQ(begin_history(other, kDesk, SessionDirection::Outgoing, std::string(257, 'a'), "").error().message(),
            "Account name is too long");
  EXPECT_EQ(begin_history(other, kDesk, SessionDirection::Outgoing, "", std::string(321, 'e')).error().message(),
            "Account email is too long");
  // If a limit were checked only after the store was opened, the data folder would exist by now.
  EXPECT_FALSE(fs::exists(fresh / "data"));
}

TEST_F(HistoryStoreTest, LeaseFileNameReplacesTheStar) {
  // Only the star becomes an underscore; the second id shows that ~ and $ are kept in the file
  // name.
  EXPECT_EQ(lease_path(store, "00000000000000000000000010*"), dir / "data/leases/00000000000000000000000010_");
  EXPECT_EQ(lease_path(store, "0000000000000000000000000~$"), dir / "data/leases/0000000000000000000000000~$");
}

TEST_F(HistoryStoreTest, RecoveryTellsLiveSessionsFromKilledOnes) {
  // A session of this process: its lease is held through another descriptor.
  auto own = begin();
  // A session of a child that is killed while it runs.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // After the fork the child begins its own session, so its lease belongs to a process that can
    // be killed without any cleanup running.
    auto begun = begin_history(store, kDesk, SessionDirection::Outgoing, "", "");
    // On failure the line is empty. The parent has closed its own write end, so its read then
    // returns 0 instead of blocking, and the length check reports the failure.
    std::string line = begun ? begun->history.history_id : "";
    (void)::write(ready[1], line.data(), line.size());
    ::close(ready[1]);
    // The child must never leave this block: it would go on running the parent's test and clean up
    // the shared temporary folder.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char buf[64] = {};
  // Blocks until the child has committed its session and sent the 27-character id, so the recovery
  // below cannot run too early.
  ssize_t n = ::read(ready[0], buf, sizeof buf - 1);
  ::close(ready[0]);
  ASSERT_EQ(n, 27) << "the child did not begin its session";
  const std::string killed(buf, 27);
  // While the child lives its row stays active.
  auto pending = recover_interrupted(store);
  ASSERT_TRUE(pending) << pending.error().chain_text();
  EXPECT_EQ(row(killed, "status"), "active");

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting for the child to be reaped makes sure its descriptors are closed, so the next recovery
  // cannot still find the lease held.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(lease_path(store, killed)));  // a killed process leaves its lease file

  pending = recover_interrupted(store);
  ASSERT_TRUE(pending) << pending.error().chain_text();
  // The moment of death is unknown, so recovery leaves the end time and duration NULL and does not
  // invent values; the comment is still pending.
  EXPECT_EQ(row(killed, "status||'|'||disconnect_reason||'|'||IFNULL(disconnected_at,'NULL')||'|'||"
                        "IFNULL(duration_seconds,'NULL')||'|'||comment_pending"),
            "interrupted|application_interrupted; exact end time unknown|NULL|NULL|1");
  // Recovery runs in the same process that holds this lease, and must not take its own live
  // session for a dead one.
  EXPECT_EQ(row(own.history.history_id, "status"), "active");
  EXPECT_FALSE(fs::exists(lease_path(store, killed))) << "the lease of a recovered session is deleted";
  EXPECT_TRUE(fs::exists(own.lease->path()));
  // The outgoing interrupted session waits for its comment; it is not queued.
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].history_id, killed);
  EXPECT_EQ(queued_at(killed), "0:");
}

TEST_F(HistoryStoreTest, KillNineDuringHistoryWritesLosesNothing) {
  // Creates the database before the first fork, so the kills hit history writes and not the setup.
  // The result is not kept, as an SQLite connection must not be carried across a fork.
  ASSERT_TRUE(open(store));
  // All rounds share one database, so each later round also starts from what the previous kill and
  // recovery left. The varied delays move the kill to different points of the write cycle.
  for (int delay_ms : {0, 4, 9, 15}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Sessions one after another; each step is reported once it returned.
      for (;;) {
        auto begun = begin_history(store, kDesk, SessionDirection::Outgoing, "", "");
        // _exit skips exit handlers and destructors, so the child cannot remove the temporary
        // folder the parent still uses.
        if (!begun) ::_exit(1);
        // A line is 1 + 27 + 1 = 29 bytes. Pipe writes this small are atomic, so a kill leaves
        // either the whole line or nothing.
        std::string line = "B" + begun->history.history_id + "\n";
        (void)::write(fds[1], line.data(), line.size());
        if (!finalize_history(store, kDesk, begun->history.history_id, 1, HistoryStatus::Completed, "session_closed")) {
          ::_exit(1);
        }
        // Sent only after finalize_history has returned, so an F line means the completed status
        // must survive the kill.
        line = "F" + begun->history.history_id + "\n";
        (void)::write(fds[1], line.data(), line.size());
      }
    }
    ::close(fds[1]);
    // Let the child finish two sessions, then kill it a little later, in the
    // middle of whatever write it is doing.
    std::string reported;
    char buf[4096];
    auto finished = [&] { return std::count(reported.begin(), reported.end(), 'F'); };
    while (finished() < 2) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      // A child that exits early closes the last write end, so the read returns 0 and the loop
      // ends instead of hanging.
      if (n <= 0) break;
      reported.append(buf, static_cast<size_t>(n));
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Lines sent during the delay are still in the pipe after the kill. They are drained here so
    // that those sessions are checked too; with no writer left, the read ends with 0.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ASSERT_GE(finished(), 2) << "the child failed: " << reported;

    ASSERT_TRUE(recover_interrupted(store));
    EXPECT_EQ(query_value(store.db_path, "PRAGMA integrity_check"), "ok");
    // The session cut off by the kill must have been marked interrupted, so no active row remains.
    EXPECT_EQ(query_value(store.db_path, "SELECT COUNT(*) FROM history WHERE status='active'"), "0");
    // Walks the lines by their newlines. For "Babc\n" at pos 0, end is 4, substr(1, 3) gives "abc"
    // and the next line starts at 5.
    for (size_t pos = 0, end; (end = reported.find('\n', pos)) != std::string::npos; pos = end + 1) {
      const std::string hid = reported.substr(pos + 1, end - pos - 1);
      if (reported[pos] == 'B') {
        // A begun session may be completed or interrupted by now, so only the existence of its row
        // is checked.
        EXPECT_NE(row(hid, "status"), "<0 rows>") << "a begun session's row was lost";
      } else {
        // Recovery must not touch a row that was already finalized.
        EXPECT_EQ(row(hid, "status"), "completed") << "a finalized row was lost";
      }
    }
  }
}

TEST_F(HistoryStoreTest, MissingLeasesMarkEveryActiveRow) {
  // Both leases are still held by this process, so the test shows that a missing file alone makes
  // recovery treat a session as gone.
  auto outgoing = begin();
  auto incoming = begin(SessionDirection::Incoming);
  // Both processes gone without their files (and the folder).
  fs::remove_all(dir / "data/leases");
  auto pending = recover_interrupted(store);
  ASSERT_TRUE(pending) << pending.error().chain_text();
  EXPECT_EQ(row(outgoing.history.history_id, "status"), "interrupted");
  EXPECT_EQ(row(incoming.history.history_id, "status"), "interrupted");
  // Only the outgoing one is pending a comment.
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].history_id, outgoing.history.history_id);
}

// The cases share one row and run in order, so the failing calls must stay ahead of the one that
// completes it.
TEST_F(HistoryStoreTest, FinalizeTable) {
  auto begun = begin();
  const std::string hid = begun.history.history_id;
  struct Case {
    std::string name;
    std::string history_id;
    const char* device;
    std::optional<std::uint64_t> duration;
    HistoryStatus status;
    std::string reason;
    std::string error;  // empty: success
  } cases[] = {
      {"active status", hid, "123456789", 5, HistoryStatus::Active, "", "Cannot finalize with active status"},
      {"reason too long", hid, "123456789", 5, HistoryStatus::Completed, std::string(4097, 'r'),
       "Disconnect reason is too long"},
      {"other device", hid, "223456789", 5, HistoryStatus::Completed, "x", "Session history not found"},
      {"unknown row", "000000000000000000000000000", "123456789", 5, HistoryStatus::Completed, "x",
       "Session history not found"},
      {"completes", hid, "123456789", 42, HistoryStatus::Completed, std::string(4096, 'r'), ""},
      {"again keeps the values", hid, "123456789", 7, HistoryStatus::Failed, "session_error", ""},
  };
  for (const auto& c : cases) {
    auto r = finalize_history(store, id(c.device), c.history_id, c.duration, c.status, c.reason);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().chain_text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_EQ(row(hid, "status"), "active") << c.name;  // the failing calls come first
    }
  }
  // The values come from the first successful call: the later one passed Failed and 7, returned
  // success and changed nothing here. The reason is compared by length, 4096 being the longest
  // accepted.
  EXPECT_EQ(row(hid, "status||'|'||duration_seconds||'|'||length(disconnect_reason)||'|'||(disconnected_at IS NOT NULL)"),
            "completed|42|4096|1");
  EXPECT_EQ(queued_at(hid).substr(0, 2), "1:");
}

TEST_F(HistoryStoreTest, SecondFinalizeRequeuesWithANewTime) {
  auto begun = begin();
  const std::string hid = begun.history.history_id;
  // Without a duration and with the interrupted status, both the end time and the duration stay
  // NULL.
  ASSERT_TRUE(finalize_history(store, kDesk, hid, std::nullopt, HistoryStatus::Interrupted, "session_interrupted"));
  EXPECT_EQ(row(hid, "IFNULL(disconnected_at,'NULL')||IFNULL(duration_seconds,'NULL')"), "NULLNULL");
  // Sets the time to a value no real call would write, so the new time is sure to differ even when
  // both calls fall in the same clock tick.
  exec_sql(store.db_path, "UPDATE report_queue SET queued_at=1");
  ASSERT_TRUE(finalize_history(store, kDesk, hid, 9, HistoryStatus::Completed, "session_closed"));
  EXPECT_EQ(row(hid, "status||IFNULL(duration_seconds,'NULL')"), "interruptedNULL");
  EXPECT_NE(queued_at(hid), "1:1");
  // Queueing again updates the existing queue row; it does not add a second one.
  EXPECT_EQ(queued_at(hid).substr(0, 2), "1:");
}

TEST_F(HistoryStoreTest, CommentTable) {
  auto active = begin();
  auto done = begin();
  ASSERT_TRUE(finalize_history(store, kDesk, done.history.history_id, 3, HistoryStatus::Completed, "session_closed"));
  // Finalizing has already queued the session, so the queue is emptied to let the counts below
  // show what set_comment does.
  exec_sql(store.db_path, "DELETE FROM report_queue");
  // Expected values depend on the cases before: once "spaces only" has cleared the pending flag
  // and queued the session, the later cases for that row keep 0 and a single queue row. The active
  // row stores its comment but is not queued.
  struct Case {
    std::string name;
    std::string history_id;
    const char* device;
    std::string comment;
    std::string error;
    std::string stored;  // comment|comment_pending afterwards
    std::string queued;  // queue count afterwards
  } cases[] = {
      {"too long", done.history.history_id, "123456789", std::string(16385, 'c'), "Comment is too long", "|1", "0"},
      {"other device", done.history.history_id, "223456789", "x", "Session history not found", "|1", "0"},
      {"spaces only", done.history.history_id, "123456789", "   ", "", "|0", "1"},
      {"trimmed", done.history.history_id, "123456789", "  fixed it \n", "", "fixed it|0", "1"},
      {"exact limit", done.history.history_id, "123456789", std::string(16384, 'c'), "", std::string(16384, 'c') + "|0", "1"},
      {"active row", active.history.history_id, "123456789", "early", "", "early|0", "0"},
  };
  for (const auto& c : cases) {
    auto r = set_comment(store, id(c.device), c.history_id, c.comment);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().chain_text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(row(c.history_id, "comment||'|'||comment_pending"), c.stored) << c.name;
    EXPECT_EQ(queued_at(c.history_id).substr(0, 1), c.queued) << c.name;
  }
}

TEST_F(HistoryStoreTest, ListingsAreNewestFirstWithTiesByHistoryId) {
  ASSERT_TRUE(open(store));
  // Rows are inserted directly to get equal times. The values carry no column names, so they must
  // follow the number and order of the columns in the history table.
  exec_sql(store.db_path,
           "INSERT INTO history VALUES('00000000000000000000000010*','123456789','','',100,NULL,NULL,'',0,'outgoing','completed','');"
           "INSERT INTO history VALUES('000000000000000000000000000','123456789','','',100,NULL,NULL,'',0,'outgoing','completed','');"
           "INSERT INTO history VALUES('7ZZZZZZZZZZZZZZZZZZZZZZZZZ*','223456789','','',300,NULL,NULL,'',0,'outgoing','completed','');");
  auto desk = list_history(store, kDesk);
  ASSERT_TRUE(desk);
  ASSERT_EQ(desk->size(), 2u);
  // Both rows have time 100, so the greater id comes first: the ids first differ where this one
  // has 1 and the other 0.
  EXPECT_EQ((*desk)[0].history_id, "00000000000000000000000010*");
  EXPECT_EQ((*desk)[1].history_id, "000000000000000000000000000");
  auto all = list_all_history(store);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].history_id, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ*");
}

}  // namespace
}  // namespace telvo::sqlite
