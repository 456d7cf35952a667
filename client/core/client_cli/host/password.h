// The Host password and the per-address attempt limiter.
//
// A listener run hashes its password once (Argon2id, PHC string) and checks
// every attempt against that string; the plain password is not kept.
//
//   lib::PasswordHasher hasher;
//   auto phc = lib::hash_password(hasher, password);           // at start
//   auto limiter = lib::new_attempt_limiter();                 // per run
//   if (auto locked = lib::check_lockout(*limiter, ip)) ...    // before the challenge
//   ...challenge, wait for the AuthResponse...
//   auto outcome = lib::verify_attempt(*limiter, hasher, ip, candidate, *phc);  // blocking thread
//
// Hashing and verifying each cost about 19 MiB and tens of milliseconds:
// call them on a blocking thread, never on an async worker.
#pragma once

#include "common/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace telvo::lib {

// Argon2id, version 0x13, the standard password-hashing costs.
struct PasswordHasher {
  std::uint32_t memory_kib = 19456;
  std::uint32_t iterations = 2;
  std::uint32_t parallelism = 1;
  std::uint32_t digest_bytes = 32;
  std::uint32_t salt_bytes = 16;
};

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<digest>" with a new random salt.
common::Result<std::string> hash_password(const PasswordHasher& hasher, std::string_view password);

// True when `candidate` hashes to the digest of `phc` with the salt and
// costs the string names (Argon2id, Argon2i or Argon2d; version 0x10 or
// 0x13, 0x13 when absent). A string that does not parse, and any failure of
// the hashing library, is a mismatch.
bool verify_password(const PasswordHasher& hasher, std::string_view candidate, std::string_view phc);

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (how an
// AuthResponse's auth_tag is read).
std::string lossy_utf8(std::string_view bytes);

// The result of one checked password attempt (verify_attempt below).
struct AttemptOutcome {
  enum class Verdict { Accepted, Rejected, LockedOut } verdict;
  std::uint64_t locked_seconds = 0;  // for LockedOut
};

// Failed attempts per client address of one listener run. Three failures
// lock an address until 30 s after its last failure; an address whose last
// failure is 30 s old or older is forgotten. Every operation takes the
// limiter's own lock for a few instructions only, so it may be called from
// async tasks; the lock is never held while a password is verified or a
// message is written.
class AttemptLimiter {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit AttemptLimiter(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  AttemptLimiter(const AttemptLimiter&) = delete;
  AttemptLimiter& operator=(const AttemptLimiter&) = delete;

  const std::chrono::seconds window{30};
  const std::uint32_t limit = 3;

  // Entries currently kept (for tests and diagnostics).
  std::size_t tracked() const;

private:
  struct Entry {
    std::uint32_t count = 0;
    std::chrono::steady_clock::time_point last_failure{};
    std::uint32_t in_flight = 0;  // verifications under way for this address
  };
  friend std::optional<std::uint64_t> check_lockout(AttemptLimiter&, std::string_view);
  friend void record_failure(AttemptLimiter&, std::string_view);
  friend void clear_failures(AttemptLimiter&, std::string_view);
  friend AttemptOutcome verify_attempt(AttemptLimiter&, std::string_view,
                                              const std::function<bool()>&);

  using Map = std::unordered_map<std::string, Entry>;
  // All below run with mutex_ held.
  std::optional<std::uint64_t> locked_for(Map::iterator it, std::chrono::steady_clock::time_point now);
  void forget_if_idle(Map::iterator it);
  void fail(std::string_view key, std::chrono::steady_clock::time_point now);
  void sweep(std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable slot_freed_;
  Map failures_;
  std::size_t next_sweep_ = 64;
};

std::shared_ptr<AttemptLimiter> new_attempt_limiter();

// nullopt when `client` may try; otherwise the whole seconds (at least 1)
// until it may. Forgets the entry once its last failure is 30 s old.
std::optional<std::uint64_t> check_lockout(AttemptLimiter& limiter, std::string_view client);
void record_failure(AttemptLimiter& limiter, std::string_view client);
void clear_failures(AttemptLimiter& limiter, std::string_view client);

// One password attempt of `client`, checked and recorded under the
// limiter's lock so that concurrent guesses from one address get no more
// than `limit` verifications before the lock-out: while `limit` attempts of
// the address are being verified, a further one waits for them. `verify` runs
// without the lock. Blocking: call it on a blocking thread.
AttemptOutcome verify_attempt(AttemptLimiter& limiter, std::string_view client,
                              const std::function<bool()>& verify);
AttemptOutcome verify_attempt(AttemptLimiter& limiter, const PasswordHasher& hasher, std::string_view client,
                              std::string_view candidate, std::string_view phc);

// Why a Host refuses or ends a session.
class AuthError {
public:
  struct InvalidPassword {};
  struct LockedOut {
    std::uint64_t seconds;
  };
  struct AttendedRejected {
    std::string reason;
  };
  struct SessionError {
    std::string message;
  };
  using Value = std::variant<InvalidPassword, LockedOut, AttendedRejected, SessionError>;

  AuthError(Value value) : value_(std::move(value)) {}
  const Value& value() const { return value_; }

  // "Invalid password", "Account temporarily locked due to too many failed
  // attempts. Try again in 17s", "Attended request rejected by host: ...",
  // "Session error: ...".
  std::string display() const;
  // InvalidPassword, LockedOut(17), AttendedRejected("..."), SessionError("...").
  std::string debug() const;
  common::Error to_error() const { return common::Error(display()); }

private:
  Value value_;
};

}  // namespace telvo::lib
