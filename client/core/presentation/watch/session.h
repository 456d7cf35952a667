// The attendee's conversation with the presentation service over one hub
// connection: the state word and texts from the hub's messages, key
// deliveries opened with this connection's key pair, the presenter's
// frames to the decoder, other attendees' voices to the voice decoder, the
// child's commands (hand, microphone, chat) and, while allowed, the
// attendee's own sealed voice. It never reconnects.
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "presentation/voice/voice.h"
#include "presentation/watch/records.h"
#include "presentation/watch/shared.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvo::presentation::watch {

inline constexpr std::size_t kCommandChannel = 1024;

struct SessionOptions {
  // The microphone of a speaking attendee (tests replace its parts).
  voice::VoiceOptions voice{};
  // The clock of the echo report's grace period.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Test seam: the time limit of each send to the hub (none: the hub
  // client's own).
  std::optional<std::chrono::steady_clock::duration> send_limit{};
};

// Runs on the calling thread until the connection ends or stop is raised.
// Ends without error on a close, an end of the stream or a stop; with an
// error when the session cannot start or the connection fails.
common::Result<void> run_session(signaling::PresentationCredentials credentials, std::string presentation_id,
                                 common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
                                 common::Sender<DecoderInput> decoder, std::shared_ptr<WatchMedia> media,
                                 std::shared_ptr<WatchState> state, SessionOptions options = {});

// The command bridge: every command from the child into the session, until
// either side is gone.
void forward_commands(common::Receiver<WatchCommand> from, common::Sender<WatchCommand> to);

// The chat text as it is sent: trimmed, cut after 2000 characters.
std::string chat_text(std::string_view text);
// "presenter" for exactly "presenter", else "all".
std::string chat_recipient(std::string_view to);

}  // namespace telvo::presentation::watch
