// The activity tracker: the state machine that turns observations (the two
// clocks, whether the desktop is locked, when input last arrived) into
// closed records of worked and idle time and of sessions.
//
// It has no thread, clock or lock of its own: every operation gets the times
// it needs, so tests drive it with made-up times. In the program it lives in
// the ActivityMonitor, behind the monitor's mutex.
//
// Two clocks side by side: monotonic milliseconds since the process's anchor
// (durations: idle, away, clock jumps) and wall milliseconds since the Unix
// epoch (what records store). The wall time of a past monotonic moment m,
// seen from a tick at (M, W), is W - M + m.
//
//   ActivityTracker t("0123456789abcdef");
//   t.open_session("s1", "123-456-789", "Office", m0, w0);
//   t.tick(m0 + 1000, w0 + 1000, false, true, m0 + 500);   // working
//   t.close_session("s1", "finished", w0 + 5000);           // period "disconnect"
#pragma once

#include "client_cli/activity/records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::activity {

enum class ActivityState : std::uint8_t { None = 0, Working = 1, Idle = 2, Locked = 3 };

// "none", "working", "idle" or "locked".
std::string_view state_text(ActivityState state);

inline constexpr std::uint64_t kDefaultIdleThresholdMs = 600000;
inline constexpr std::uint64_t kClockJumpMs = 30000;
inline constexpr std::uint64_t kAwayAfterMs = 3600000;
inline constexpr std::size_t kPendingPeriods = 400;
inline constexpr std::size_t kPendingSessions = 50;
inline constexpr std::string_view kOwnPcName = "Own PC";

// What the next heartbeat carries: the oldest closed records, then the open
// ones; the counts say how many closed records are included.
struct PendingItems {
  std::vector<Period> periods;
  std::vector<Session> sessions;
  std::size_t closed_periods = 0;
  std::size_t closed_sessions = 0;
};

struct ActivityTracker {
  explicit ActivityTracker(std::string boot_id, Queue queue = {});

  // One step, once a second. `last_input` (monotonic) is meaningless while
  // `input_recorded` is false.
  void tick(std::uint64_t monotonic_now, std::int64_t wall_now, bool locked, bool input_recorded,
            std::uint64_t last_input);
  // Registers an open session; one with the same id is replaced. Restarts
  // the idle clock at the session's start.
  void open_session(const std::string& id, std::string remote_id, std::string remote_name,
                    std::uint64_t start_monotonic, std::int64_t start_wall);
  // Closes the open session `id` into `sessions` (its end is never before
  // its start); when none stays open, the open period closes "disconnect".
  void close_session(const std::string& id, std::string_view reason, std::int64_t end);
  // Closes the open period into `periods`; a period that would not be
  // longer than zero is dropped.
  void close_period(std::int64_t end, std::string_view reason);
  // Throws away the open period and every queued record; measuring goes on.
  void reset();
  PendingItems pending_items() const;
  // Removes exactly the delivered closed records (each sent copy removes one
  // equal record), wherever they now are; records dropped or added since the
  // copies were taken are left alone. True when anything was removed.
  bool remove_delivered(const std::vector<Period>& periods, const std::vector<Session>& sessions);

  // Own-PC mode switched off at `wall_now`: closes the own-PC session "mode".
  void leave_local_mode(std::int64_t wall_now);

  std::optional<std::pair<std::uint64_t, std::int64_t>> previous_tick;
  std::optional<std::uint64_t> last_input_monotonic;
  std::optional<std::int64_t> last_input_wall;
  std::optional<Period> current_period;
  std::uint64_t current_period_start_monotonic = 0;
  std::string boot_id;
  std::vector<Period> periods;
  std::vector<Session> sessions;
  std::optional<std::string> local_session_id;
  std::uint64_t id_counter = 0;
  std::uint64_t idle_threshold_ms = kDefaultIdleThresholdMs;
  std::map<std::string, Session> open_sessions;  // ordered by the ids' bytes
  bool queue_changed = false;
  bool local_mode = false;
  ActivityState state = ActivityState::None;

private:
  std::string next_id(std::string_view infix);
  void open_period(ActivityKind kind, std::int64_t wall, std::uint64_t monotonic);
};

}  // namespace telvo::activity
