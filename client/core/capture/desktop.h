// The desktop and session checks that decide whether the screen can be
// captured now, and the lock state of login sessions.
//
// On Linux a session is a systemd-logind session, named by its id ("2",
// "c1"). The X display has no separate input desktops: the desktop that
// receives input is always the default one, "Default". A process outside any
// logind session sees the state Unknown, which counts as usable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::capture {

// One byte, the same numbers wherever a lock state travels.
enum class SessionLockState : std::uint8_t {
  Unknown = 0,
  Locked = 1,
  Unlocked = 2,
  Disconnected = 3,
  Other = 4,  // neither active nor disconnected
};

// The logind session of this process; none when it has none.
std::optional<std::string> own_session_id();

// The state of session `id`: an active session is Locked or Unlocked by its
// lock hint (Unknown when the hint cannot be read); an online or closing one,
// not in the foreground of its seat, is Other; a session that cannot be
// queried is Unknown. Never fails.
SessionLockState session_lock_state(const std::string& id);

// session_lock_state of the own session; Unknown without one.
SessionLockState own_session_lock_state();

// True when the own session is a remote one (logged in over the network).
bool is_remote_session();

// Whether the desktop that receives input is named `name` (ASCII letters
// compared without regard to case). On X11 that desktop is "Default" and it
// always receives input, so `require_input` changes nothing.
bool input_desktop_is(std::string_view name, bool require_input);

// True when frames of the normal desktop can be taken now: the input desktop
// is "Default" and the own session is Unlocked or Unknown. The lock state is
// read from the system at most once per 250 ms (one cache for the process).
bool default_desktop_usable();

// Replaces the query behind default_desktop_usable (the own session's
// state from logind) with `query`, and forgets the cached state so that the
// next check asks it. An empty function restores the system's query. A test
// seam: it lets display tests run a locked desktop on a private X server.
void set_lock_state_query(std::function<SessionLockState()> query);

// Letters A to Z equal to a to z, everything else compared exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// A lock state read through `query` at most once per `lifetime`; shared by
// threads (the query runs under the cache's lock).
class LockStateCache {
public:
  using Clock = std::chrono::steady_clock;
  explicit LockStateCache(std::function<SessionLockState()> query,
                          Clock::duration lifetime = std::chrono::milliseconds(250));

  SessionLockState get(Clock::time_point now = Clock::now());
  // Forgets the state read, so that the next get() queries.
  void reset();

private:
  std::function<SessionLockState()> query_;
  Clock::duration lifetime_;
  std::mutex mutex_;
  std::optional<Clock::time_point> read_at_;
  SessionLockState state_ = SessionLockState::Unknown;
};

}  // namespace telvo::capture
