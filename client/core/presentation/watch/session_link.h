// The parts of the attendee's hub session, for session*.cpp alone (pulls in
// Boost.Asio): what one connection's three coroutines share, and one set of
// functions for each of their jobs. All of it runs on the session's one
// io_context thread; only the two channels' wakers fire on other threads.
//
//   session.cpp         start, the ticker (echo report, the stop handshake), the end
//   session_reader.cpp  the hub's messages: state word, texts, keys, frames
//   session_writer.cpp  the one sender: the child's commands and voice frames
//   session_voice.cpp   speaking: the microphone and encoder, mute, echo report
//   session_chat.cpp    chat texts in both directions
#pragma once

#include "common/channel.h"
#include "common/error.h"
#include "presentation/codec/packet.h"
#include "presentation/crypto/frame.h"
#include "presentation/crypto/keys.h"
#include "presentation/hub_client/messages.h"
#include "presentation/hub_client/socket.h"
#include "presentation/hub_client/wake.h"
#include "presentation/watch/frames.h"
#include "presentation/watch/records.h"
#include "presentation/watch/session.h"
#include "presentation/watch/shared.h"
#include "presentation/watch/voice_send.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>

namespace telvo::presentation::watch::detail {

namespace asio = boost::asio;

// One hub connection of the attendee, from its welcome to its end.
struct SessionLink {
  SessionLink(asio::io_context& io, hub_client::HubSocket socket, crypto::AttendeeKeys keys,
              crypto::VoiceCounter counter, common::Sender<WatchEvent> events,
              common::Receiver<WatchCommand> commands, common::Receiver<codec::CodecPacket> voice_frames,
              common::Sender<codec::CodecPacket> voice_sender, common::Sender<DecoderInput> decoder,
              common::Sender<voice::VoiceFrame> relayed, std::shared_ptr<WatchMedia> media,
              std::shared_ptr<WatchState> state, const SessionOptions& options);

  // Ends the session once: keeps the first outcome, wakes the ticker and
  // the sender, and drops the connection under the reader.
  void finish(common::Result<void> outcome);
  // One send, awaited; its failure is not acted on here (a broken
  // connection shows up on the next receive).
  asio::awaitable<void> send(bool text, const std::string& data);
  void event(WatchEvent e) { events.send(std::move(e)); }

  asio::io_context& io;
  hub_client::HubSocket socket;
  crypto::AttendeeKeys keys;
  crypto::VoiceCounter counter;
  common::Sender<WatchEvent> events;
  common::Receiver<WatchCommand> commands;
  common::Receiver<codec::CodecPacket> voice_frames;
  common::Sender<codec::CodecPacket> voice_sender;
  FrameRouter router;
  std::shared_ptr<WatchMedia> media;
  std::shared_ptr<WatchState> state;
  const SessionOptions& options;
  asio::steady_timer tick;
  // Woken by a command or a voice frame (other threads) and by finish().
  std::shared_ptr<hub_client::Wake> write_wake;
  // The attendee's own voice while it may speak.
  std::unique_ptr<VoiceSend> voice;
  bool hand_raised = false;
  bool writing = false;
  bool done = false;
  common::Result<void> outcome;
};

// Runs the connection until it ends: the reader, the sender and the ticker
// on `link.io`; then stops the voice and closes the router's channels.
common::Result<void> run_link(SessionLink& link);

// session_reader.cpp: reads the hub until the connection ends.
asio::awaitable<void> read_hub(SessionLink& link);
// One text message of the hub.
void on_hub_text(SessionLink& link, const std::string& text);

// session_writer.cpp: takes commands and voice frames until the session ends.
asio::awaitable<void> write_hub(SessionLink& link);
asio::awaitable<void> on_command(SessionLink& link, const WatchCommand& command);

// session_voice.cpp.
// The presenter's "speak": starts or stops the attendee's voice.
void on_speak(SessionLink& link, bool allowed, std::uint8_t slot);
// Mutes or unmutes the voice; nothing while the attendee does not speak.
void on_mic(SessionLink& link, const MicCommand& mic);
// Seals and sends one encoded voice frame (not while muted or keyless).
asio::awaitable<void> send_voice_frame(SessionLink& link, const codec::CodecPacket& frame);
// Reports a change of echo cancellation, after the grace period of a start.
void report_echo(SessionLink& link);
// Stops the voice, if any.
void stop_speaking(SessionLink& link);

// session_chat.cpp.
// A "chat" message of the hub: opened with its epoch's key, else dropped.
void on_chat_message(SessionLink& link, const hub_client::AttendeeHubMessage& message);
// The attendee's own chat: sealed, sent, then echoed as an event.
asio::awaitable<void> send_chat(SessionLink& link, const ChatCommand& chat);

}  // namespace telvo::presentation::watch::detail
