// The engine's command inbox: local commands and messages from the peer, in
// the order they were posted, each stamped with the cancel generation of its
// posting.
//
// Local commands have 32 slots; a flood of them is refused. Messages from the
// peer have room of their own (256), so local commands can never crowd out a
// peer's cancel or answer, and an honest peer never comes near the limit
// (it has one chunk and a bounded number of requests in flight). A peer
// message that still finds no room is refused and counted; the engine fails
// the current transfer on it instead of losing the message unnoticed.
#pragma once

#include "runtime/files/files.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace telvo::files {

inline constexpr std::size_t kLocalCommandSlots = 32;
inline constexpr std::size_t kPeerMessageSlots = 256;

struct StampedCommand {
  FileCommand command;
  std::uint64_t stamp = 0;
};

class CommandInbox {
public:
  enum class Post { Ok, Full, Closed };

  Post post(FileCommand command, std::uint64_t stamp);
  // Waits up to `timeout` for the next command.
  std::optional<StampedCommand> pop_for(std::chrono::milliseconds timeout);
  // The next command, without waiting.
  std::optional<StampedCommand> try_pop();
  // Wakes the engine's wait (a cancel, a pause change, a close, or work
  // left behind by a step taken outside the engine thread). A kick that
  // comes while nobody waits is kept for the next wait.
  void kick();
  // Sleeps until a kick, a close, `until` (if given) or, with
  // `for_commands`, a waiting command.
  void wait(std::optional<std::chrono::steady_clock::time_point> until, bool for_commands);
  // Nothing waits and no peer message was refused.
  bool quiet() const;
  // The engine has ended: later posts fail, and what waits is dropped (so
  // the reply channels of waiting operations close).
  void close();
  bool closed() const;
  // Peer messages refused for want of room since the last call.
  std::uint64_t take_refused_peer_messages();

private:
  // With mutex_ held.
  std::optional<StampedCommand> take_front();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<StampedCommand> items_;
  std::size_t local_ = 0;
  std::size_t peer_ = 0;
  std::uint64_t refused_peer_ = 0;
  bool closed_ = false;
  bool kicked_ = false;
};

}  // namespace telvo::files
