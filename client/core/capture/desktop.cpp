#include "capture/desktop.h"

#include <utility>

namespace telvo::capture {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

LockStateCache::LockStateCache(std::function<SessionLockState()> query, Clock::duration lifetime)
    : query_(std::move(query)), lifetime_(lifetime) {}

SessionLockState LockStateCache::get(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!read_at_ || now - *read_at_ >= lifetime_) {
    state_ = query_();
    read_at_ = now;
  }
  return state_;
}

bool default_desktop_usable() {
  static LockStateCache cache([] {
    auto id = own_session_id();
    return id ? session_lock_state(*id) : SessionLockState::Unknown;
  });
  // The cache lock is released before the desktop test.
  const SessionLockState state = cache.get();
  if (!input_desktop_is("Default", false)) return false;
  return state == SessionLockState::Unknown || state == SessionLockState::Unlocked;
}

}  // namespace telvo::capture
