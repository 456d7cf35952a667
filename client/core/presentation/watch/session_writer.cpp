// The attendee session's one sender: the child's commands and the
// encoder's voice frames, taken in turn, each sent only after the send of
// the one before has completed.
#include "presentation/watch/session_link.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

namespace telvo::presentation::watch::detail {

// While a send is stuck, commands wait in their channel in order and voice
// frames in their 64-frame channel, whose producer drops when it is full.
asio::awaitable<void> write_hub(SessionLink& link) {
  bool commands_first = true;
  while (!link.done) {
    std::optional<WatchCommand> command;
    std::optional<codec::CodecPacket> frame;
    if (commands_first) {
      if (!(command = link.commands.try_recv())) frame = link.voice_frames.try_recv();
    } else {
      if (!(frame = link.voice_frames.try_recv())) command = link.commands.try_recv();
    }
    commands_first = !commands_first;
    if (command) {
      co_await on_command(link, *command);
    } else if (frame) {
      co_await send_voice_frame(link, *frame);
    } else {
      boost::system::error_code ec;
      link.write_wake->timer.expires_at(asio::steady_timer::time_point::max());
      co_await link.write_wake->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

asio::awaitable<void> on_command(SessionLink& link, const WatchCommand& command) {
  if (const auto* hand = std::get_if<HandCommand>(&command)) {
    link.hand_raised = hand->raised;
    co_await link.send(true, hub_client::hand_message(hand->raised));
  } else if (const auto* mic = std::get_if<MicCommand>(&command)) {
    on_mic(link, *mic);
  } else if (const auto* chat = std::get_if<ChatCommand>(&command)) {
    co_await send_chat(link, *chat);
  }
}

}  // namespace telvo::presentation::watch::detail
