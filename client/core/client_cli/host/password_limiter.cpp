// AttemptLimiter: failures per client address, the lock-out and the
// verification slots that keep concurrent guesses within the limit.
#include "client_cli/host/password.h"

namespace telvo::lib {

using std::chrono::steady_clock;

std::size_t AttemptLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return failures_.size();
}

// The lock-out left for an entry, or nullopt. An entry whose last failure
// is a whole window old is reset (and dropped when idle), whatever its count.
std::optional<std::uint64_t> AttemptLimiter::locked_for(Map::iterator it, steady_clock::time_point now) {
  Entry& entry = it->second;
  // A clock reading before the last failure counts as no time elapsed.
  auto elapsed = now > entry.last_failure ? now - entry.last_failure : steady_clock::duration::zero();
  if (entry.count > 0 && elapsed >= window) {
    entry.count = 0;
    forget_if_idle(it);
    return std::nullopt;
  }
  if (entry.count < limit) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(window - elapsed).count();
  return static_cast<std::uint64_t>(left < 1 ? 1 : left);
}

void AttemptLimiter::forget_if_idle(Map::iterator it) {
  if (it->second.count == 0 && it->second.in_flight == 0) failures_.erase(it);
}

void AttemptLimiter::fail(std::string_view key, steady_clock::time_point now) {
  auto it = failures_.try_emplace(std::string(key)).first;
  // Failures a whole window old no longer count.
  if (now > it->second.last_failure && now - it->second.last_failure >= window) it->second.count = 0;
  it->second.count += 1;
  it->second.last_failure = now;
  if (failures_.size() >= next_sweep_) sweep(now);
}

// Drops every entry whose failures have all aged out. Run when the table
// has doubled since the last sweep, so the cost per failure stays constant.
void AttemptLimiter::sweep(steady_clock::time_point now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto next = std::next(it);
    if (it->second.in_flight == 0 && now > it->second.last_failure && now - it->second.last_failure >= window) {
      failures_.erase(it);
    }
    it = next;
  }
  next_sweep_ = std::max<std::size_t>(64, failures_.size() * 2);
}

std::optional<std::uint64_t> check_lockout(AttemptLimiter& limiter, std::string_view client) {
  std::lock_guard lock(limiter.mutex_);
  auto it = limiter.failures_.find(std::string(client));
  if (it == limiter.failures_.end()) return std::nullopt;
  return limiter.locked_for(it, limiter.clock_());
}

void record_failure(AttemptLimiter& limiter, std::string_view client) {
  std::lock_guard lock(limiter.mutex_);
  limiter.fail(client, limiter.clock_());
}

void clear_failures(AttemptLimiter& limiter, std::string_view client) {
  std::lock_guard lock(limiter.mutex_);
  auto it = limiter.failures_.find(std::string(client));
  if (it == limiter.failures_.end()) return;
  it->second.count = 0;
  limiter.forget_if_idle(it);
}

AttemptOutcome verify_attempt(AttemptLimiter& limiter, std::string_view client, const std::function<bool()>& verify) {
  const std::string key(client);
  {
    std::unique_lock lock(limiter.mutex_);
    for (;;) {
      auto it = limiter.failures_.try_emplace(key).first;
      if (auto locked = limiter.locked_for(it, limiter.clock_())) {
        return {AttemptOutcome::Verdict::LockedOut, *locked};
      }
      it = limiter.failures_.try_emplace(key).first;
      AttemptLimiter::Entry& entry = it->second;
      // Failures so far plus verifications under way stay within the
      // limit: a guess beyond it waits until one of them has a verdict.
      if (entry.count + entry.in_flight < limiter.limit) {
        entry.in_flight += 1;
        break;
      }
      limiter.slot_freed_.wait(lock);
    }
  }
  // The slot must be given back on every path, or later attempts of this
  // address would wait for ever: a verification that throws is a mismatch.
  bool accepted = false;
  try {
    accepted = verify();
  } catch (...) {
    accepted = false;
  }
  {
    std::lock_guard lock(limiter.mutex_);
    auto it = limiter.failures_.find(key);
    it->second.in_flight -= 1;
    if (accepted) {
      it->second.count = 0;
      limiter.forget_if_idle(it);
    } else {
      limiter.fail(key, limiter.clock_());
    }
  }
  limiter.slot_freed_.notify_all();
  return {accepted ? AttemptOutcome::Verdict::Accepted : AttemptOutcome::Verdict::Rejected, 0};
}

AttemptOutcome verify_attempt(AttemptLimiter& limiter, const PasswordHasher& hasher, std::string_view client,
                              std::string_view candidate, std::string_view phc) {
  return verify_attempt(limiter, client, [&] { return verify_password(hasher, candidate, phc); });
}

}  // namespace telvo::lib
