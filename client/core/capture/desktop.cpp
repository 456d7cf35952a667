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

void LockStateCache::reset() {
  std::lock_guard lock(mutex_);
  read_at_.reset();
}

namespace {

std::mutex query_mutex;
std::function<SessionLockState()> replaced_query;

LockStateCache& own_state_cache() {
  static LockStateCache cache([] {
    {
      std::lock_guard lock(query_mutex);
      if (replaced_query) return replaced_query();
    }
    return own_session_lock_state();
  });
  return cache;
}

}  // namespace

void set_lock_state_query(std::function<SessionLockState()> query) {
  {
    std::lock_guard lock(query_mutex);
    replaced_query = std::move(query);
  }
  own_state_cache().reset();
}

bool default_desktop_usable() {
  // The cache lock is released before the desktop test.
  const SessionLockState state = own_state_cache().get();
  if (!input_desktop_is("Default", false)) return false;
  return state == SessionLockState::Unknown || state == SessionLockState::Unlocked;
}

}  // namespace telvo::capture
