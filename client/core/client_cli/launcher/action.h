// One command for the launcher's controller thread, as the launcher page
// posts it (JSON text) or the launcher's own threads build it, and the
// bounded channel of 64 that carries it.
//
//   auto action = parse_action(R"({"action":"connect","id":"123456789"})");
//   if (action) send_action(sender, shared_state, std::move(*action));
#pragma once

#include "client_cli/host/messages.h"
#include "common/channel.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::launcher {

struct SharedState;

struct Action {
  lib::HostPolicy policy;
  std::string action;
  std::string id;
  std::string name;
  std::string notes;
  std::string password;
  std::string session_id;
  std::string history_id;
  std::string comment;
  bool enabled = false;
  std::uint8_t fps = 0;
  bool automatic = false;
  std::uint16_t port = 0;
  // Three states each: true, false or not given.
  std::optional<bool> allow_input;
  std::optional<bool> allow_clipboard;
  std::optional<bool> allow_files;
  std::optional<bool> lock_after_session;
  friend bool operator==(const Action&, const Action&) = default;
};

inline constexpr std::size_t kActionChannelCapacity = 64;
// The page never sends more; a longer message is refused before parsing.
inline constexpr std::size_t kMaxActionBytes = 1 << 20;

inline constexpr const char* kBusyStatus = "Launcher busy; retry the action";

using ActionSender = common::Sender<Action>;
using ActionReceiver = common::Receiver<Action>;

// A new action channel of 64.
std::pair<ActionSender, ActionReceiver> make_action_channel();

// Reads one JSON object: the 17 keys matched exactly (others skipped with
// their value), each with its type and range, no key twice, nothing but
// white space after the closing brace.
common::Result<Action> parse_action(std::string_view text);

// The page bridge's submission: never waits. When the channel is full or
// the controller thread has gone, the action is dropped and `status` reads
// "Launcher busy; retry the action", without a revision increment (the page
// sees it with the next push).
void send_action(const ActionSender& sender, SharedState& shared, Action action);

}  // namespace telvo::launcher
