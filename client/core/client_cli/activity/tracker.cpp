#include "client_cli/activity/tracker.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace telvo::activity {
namespace {

// W - M + m without overflow for every realistic pair of clocks; saturates
// at the ends of the signed range.
std::int64_t wall_at(std::uint64_t m, std::uint64_t monotonic_now, std::int64_t wall_now) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (m <= monotonic_now) {
    std::uint64_t back = monotonic_now - m;
    if (back > static_cast<std::uint64_t>(wall_now) - static_cast<std::uint64_t>(kMin)) return kMin;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(wall_now) - back);
  }
  std::uint64_t ahead = m - monotonic_now;
  if (ahead > static_cast<std::uint64_t>(kMax) - static_cast<std::uint64_t>(wall_now)) return kMax;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(wall_now) + ahead);
}

std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

template <typename T>
void append_limited(std::vector<T>& list, T record) {
  if (list.size() >= kMaxQueuedRecords) list.erase(list.begin());
  list.push_back(std::move(record));
}

// Removes one equal element of `list` for every element of `sent`.
template <typename T>
bool remove_sent(std::vector<T>& list, const std::vector<T>& sent) {
  if (sent.empty()) return false;
  std::unordered_map<std::string_view, std::vector<const T*>> by_id;
  for (const T& r : sent) by_id[r.id].push_back(&r);
  auto delivered = [&](const T& r) {
    auto it = by_id.find(r.id);
    if (it == by_id.end()) return false;
    auto& copies = it->second;
    auto match = std::find_if(copies.begin(), copies.end(), [&](const T* c) { return *c == r; });
    if (match == copies.end()) return false;
    copies.erase(match);
    return true;
  };
  auto end = std::remove_if(list.begin(), list.end(), delivered);
  bool removed = end != list.end();
  list.erase(end, list.end());
  return removed;
}

}  // namespace

std::string_view state_text(ActivityState state) {
  switch (state) {
    case ActivityState::Working: return "working";
    case ActivityState::Idle: return "idle";
    case ActivityState::Locked: return "locked";
    case ActivityState::None: break;
  }
  return "none";
}

ActivityTracker::ActivityTracker(std::string boot, Queue queue)
    : boot_id(std::move(boot)), periods(std::move(queue.periods)), sessions(std::move(queue.sessions)) {}

std::string ActivityTracker::next_id(std::string_view infix) {
  ++id_counter;
  return boot_id + std::string(infix) + std::to_string(id_counter);
}

void ActivityTracker::open_period(ActivityKind kind, std::int64_t wall, std::uint64_t monotonic) {
  current_period = Period{next_id("-"), kind, wall, std::nullopt, ""};
  current_period_start_monotonic = monotonic;
}

void ActivityTracker::close_period(std::int64_t end, std::string_view reason) {
  if (!current_period) return;
  Period p = std::move(*current_period);
  current_period.reset();
  if (end <= p.start) return;
  p.end = end;
  p.reason = std::string(reason);
  append_limited(periods, std::move(p));
  queue_changed = true;
}

void ActivityTracker::open_session(const std::string& id, std::string remote_id, std::string remote_name,
                                   std::uint64_t start_monotonic, std::int64_t start_wall) {
  open_sessions.insert_or_assign(
      id, Session{id, std::move(remote_id), std::move(remote_name), start_wall, std::nullopt, ""});
  last_input_monotonic = start_monotonic;
  last_input_wall = start_wall;
}

void ActivityTracker::close_session(const std::string& id, std::string_view reason, std::int64_t end) {
  if (local_session_id == id) local_session_id.reset();
  auto it = open_sessions.find(id);
  if (it != open_sessions.end()) {
    Session s = std::move(it->second);
    open_sessions.erase(it);
    s.end = std::max(end, s.start);
    s.reason = std::string(reason);
    append_limited(sessions, std::move(s));
    queue_changed = true;
  }
  if (open_sessions.empty()) {
    close_period(end, "disconnect");
    state = ActivityState::None;
  }
}

void ActivityTracker::leave_local_mode(std::int64_t wall_now) {
  if (local_mode) {
    std::optional<std::string> id = std::move(local_session_id);
    local_session_id.reset();
    if (id) close_session(*id, "mode", wall_now);
  }
  local_mode = false;
}

void ActivityTracker::tick(std::uint64_t M, std::int64_t W, bool locked, bool input_recorded,
                           std::uint64_t E) {
  // Clock jump: the computer slept or its clock was changed.
  if (previous_tick) {
    auto [Mp, Wp] = *previous_tick;
    std::uint64_t D = elapsed(Mp, M);
    bool jumped = D > kClockJumpMs;
    if (!jumped) {
      std::int64_t expected = 0, diff = 0;
      if (__builtin_add_overflow(Wp, static_cast<std::int64_t>(D), &expected) ||
          __builtin_sub_overflow(W, expected, &diff) ||
          diff > static_cast<std::int64_t>(kClockJumpMs) || diff < -static_cast<std::int64_t>(kClockJumpMs)) {
        jumped = true;
      }
    }
    if (jumped) {
      close_period(Wp, "sleep");
      last_input_monotonic.reset();
    }
  }
  previous_tick = std::pair{M, W};

  // The own-PC session opens with input and closes an hour after the last.
  if (local_mode) {
    if (local_session_id) {
      std::uint64_t R = last_input_monotonic.value_or(M);
      if (elapsed(R, M) >= kAwayAfterMs) {
        std::int64_t away_wall = wall_at(R + kAwayAfterMs, M, W);
        if (current_period && current_period->kind == ActivityKind::Working &&
            kAwayAfterMs >= idle_threshold_ms) {
          std::int64_t rw = wall_at(R, M, W);
          close_period(rw, "idle");
          open_period(ActivityKind::Idle, rw, R);
        }
        std::string id = *local_session_id;
        close_session(id, "away", away_wall);
      }
    } else if (!locked && input_recorded && E <= M &&
               (!last_input_monotonic || E > *last_input_monotonic)) {
      std::string id = next_id("-local-");
      open_session(id, "", std::string(kOwnPcName), E, wall_at(E, M, W));
      local_session_id = id;
    }
  }

  if (open_sessions.empty()) {
    close_period(W, "disconnect");
    state = ActivityState::None;
    return;
  }

  if (locked) {
    if (current_period && current_period->kind == ActivityKind::Working) close_period(W, "locked");
    if (!current_period) open_period(ActivityKind::Idle, W, M);
    state = ActivityState::Locked;
    return;
  }

  bool new_input = input_recorded && E <= M && (!last_input_monotonic || *last_input_monotonic < E);
  std::uint64_t reference = M;
  if (new_input) {
    std::int64_t we = wall_at(E, M, W);
    last_input_monotonic = E;
    last_input_wall = we;
    if (current_period && current_period->kind == ActivityKind::Idle) {
      std::int64_t s = std::max(current_period->start, we);
      close_period(s, "input");
      open_period(ActivityKind::Working, s, E);
    }
    reference = E;
  }
  if (!current_period) {
    open_period(ActivityKind::Working, W, M);
    last_input_monotonic = M;
    last_input_wall = W;
    reference = M;
  } else if (current_period->kind == ActivityKind::Idle) {
    // Idle and no new input (new input has just turned the period to working).
    state = ActivityState::Idle;
    return;
  } else if (!new_input) {
    reference = last_input_monotonic.value_or(M);
  }

  if (elapsed(reference, M) < idle_threshold_ms) {
    state = ActivityState::Working;
    return;
  }
  std::int64_t rw = wall_at(reference, M, W);
  close_period(rw, "idle");
  open_period(ActivityKind::Idle, rw, reference);
  state = ActivityState::Idle;
}

void ActivityTracker::reset() {
  current_period.reset();
  if (!periods.empty() || !sessions.empty()) queue_changed = true;
  periods.clear();
  sessions.clear();
}

PendingItems ActivityTracker::pending_items() const {
  PendingItems out;
  out.closed_periods = std::min(periods.size(), kPendingPeriods);
  out.periods.assign(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(out.closed_periods));
  if (current_period) out.periods.push_back(*current_period);
  out.closed_sessions = std::min(sessions.size(), kPendingSessions);
  out.sessions.assign(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(out.closed_sessions));
  for (const auto& [id, s] : open_sessions) out.sessions.push_back(s);
  return out;
}

bool ActivityTracker::remove_delivered(const std::vector<Period>& sent_periods,
                                       const std::vector<Session>& sent_sessions) {
  bool a = remove_sent(periods, sent_periods);
  bool b = remove_sent(sessions, sent_sessions);
  if (a || b) queue_changed = true;
  return a || b;
}

}  // namespace telvo::activity
