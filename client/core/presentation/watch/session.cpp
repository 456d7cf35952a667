#include "presentation/watch/session.h"

#include "common/log.h"
#include "presentation/crypto/chat.h"
#include "presentation/crypto/frame.h"
#include "presentation/hub_client/messages.h"
#include "presentation/hub_client/socket.h"
#include "presentation/hub_client/wake.h"
#include "presentation/watch/frames.h"
#include "presentation/watch/voice_send.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/logger.h>

#include <chrono>
#include <thread>

namespace telvo::presentation::watch {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kTick = 200ms;
constexpr auto kEchoGrace = 5s;
constexpr const char* kLogTarget = "telvo_presentation::watch_windows";

std::int64_t unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

class Session {
public:
  Session(asio::io_context& io, hub_client::HubSocket socket, crypto::AttendeeKeys keys, crypto::VoiceCounter counter,
          common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
          common::Receiver<codec::CodecPacket> voice_frames, common::Sender<codec::CodecPacket> voice_sender,
          common::Sender<DecoderInput> decoder, common::Sender<voice::VoiceFrame> relayed,
          std::shared_ptr<WatchMedia> media, std::shared_ptr<WatchState> state, const SessionOptions& options)
      : io_(io), socket_(std::move(socket)), keys_(std::move(keys)), counter_(counter), events_(std::move(events)),
        commands_(std::move(commands)), voice_frames_(std::move(voice_frames)), voice_sender_(std::move(voice_sender)),
        router_(std::move(decoder), std::move(relayed)), media_(std::move(media)), state_(std::move(state)),
        options_(options), tick_(io), write_wake_(std::make_shared<hub_client::Wake>(io.get_executor())) {}

  common::Result<void> run() {
    auto wake = write_wake_;
    commands_.set_waker([wake] { wake->notify_from_any_thread(); });
    voice_frames_.set_waker([wake] { wake->notify_from_any_thread(); });
    asio::co_spawn(io_, reader(), asio::detached);
    asio::co_spawn(io_, sender(), asio::detached);
    asio::co_spawn(io_, ticker(), asio::detached);
    io_.run();
    wake->disarm();
    commands_.set_waker({});
    voice_frames_.set_waker({});
    if (voice_) stop_voice(*voice_);
    voice_.reset();
    router_.close();
    return outcome_;
  }

private:
  void finish(common::Result<void> outcome) {
    if (done_) return;
    done_ = true;
    outcome_ = std::move(outcome);
    tick_.cancel();
    write_wake_->timer.cancel();
    socket_.abort();
  }

  // One send, awaited; its failure is not acted on here (a broken
  // connection shows up on the next receive).
  asio::awaitable<void> send(bool text, const std::string& data) {
    if (done_) co_return;
    writing_ = true;
    if (text) (void)co_await socket_.send_text(data);
    else
      (void)co_await socket_.send_binary(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    writing_ = false;
  }

  void on_end(const hub_client::ConnectionEnd& end) {
    using Kind = hub_client::ConnectionEnd::Kind;
    switch (end.kind) {
      case Kind::Closed:
        finish({});
        return;
      case Kind::Lost: {
        std::lock_guard lock(state_->mutex);
        if (state_->data.state == "waiting" || state_->data.state == "watching") state_->data.state = "disconnected";
        finish({});
        return;
      }
      case Kind::Failed:
        finish(common::fail("Connection to the presentation was lost", end.error));
        return;
    }
  }

  asio::awaitable<void> reader() {
    while (!done_) {
      auto message = co_await socket_.read();
      if (done_) break;
      if (!message) {
        on_end(message.error());
        break;
      }
      if (message->text) on_text(message->data);
      else on_binary(message->data);
    }
  }

  // Takes the child's commands and the encoder's voice frames one at a
  // time, each only after the send of the one before has completed: while
  // a send is stuck, commands wait in their channel in order and voice
  // frames in their 64-frame channel, whose producer drops when it is full.
  asio::awaitable<void> sender() {
    bool commands_first = true;
    while (!done_) {
      std::optional<WatchCommand> command;
      std::optional<codec::CodecPacket> frame;
      if (commands_first) {
        if (!(command = commands_.try_recv())) frame = voice_frames_.try_recv();
      } else {
        if (!(frame = voice_frames_.try_recv())) command = commands_.try_recv();
      }
      commands_first = !commands_first;
      if (command) {
        co_await on_command(*command);
      } else if (frame) {
        co_await on_voice_frame(*frame);
      } else {
        boost::system::error_code ec;
        write_wake_->timer.expires_at(asio::steady_timer::time_point::max());
        co_await write_wake_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }

  asio::awaitable<void> ticker() {
    while (!done_) {
      on_tick_echo();
      if (media_->stop.load()) {
        // Let a send in progress complete (for at most a second), then the
        // closing handshake; a send that hangs gets the connection dropped.
        for (int i = 0; i < 100 && writing_ && !done_; ++i) {
          tick_.expires_after(10ms);
          boost::system::error_code ec;
          co_await tick_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!done_ && writing_) {
          finish({});
        } else if (!done_) {
          co_await socket_.close();
          finish({});
        }
        co_return;
      }
      tick_.expires_after(kTick);
      boost::system::error_code ec;
      co_await tick_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void event(WatchEvent e) { events_.send(std::move(e)); }

  void on_text(const std::string& text) {
    auto message = hub_client::read_attendee_message(text);
    if (!message) return;
    const auto& m = *message;
    if (m.type == "welcome") {
      std::lock_guard lock(state_->mutex);
      state_->data.title = m.title;
      state_->data.presenter_name = m.presenter_name;
    } else if (m.type == "state") {
      std::lock_guard lock(state_->mutex);
      auto& s = state_->data;
      s.state = m.state;
      if (!m.title.empty()) s.title = m.title;
      if (!m.presenter_name.empty()) s.presenter_name = m.presenter_name;
      if (m.presenter_online) s.presenter_online = *m.presenter_online;
      event(StateEvent{s.state, s.title, s.presenter_name});
    } else if (m.type == "presenter") {
      {
        std::lock_guard lock(state_->mutex);
        state_->data.presenter_online = m.online;
      }
      event(PresenterEvent{m.online});
    } else if (m.type == "notice") {
      {
        std::lock_guard lock(state_->mutex);
        state_->data.paused = m.paused;
      }
      event(PausedEvent{m.paused});
    } else if (m.type == "chatState") {
      event(ChatStateEvent{m.enabled});
    } else if (m.type == "hand") {
      hand_raised_ = m.raised;
      event(HandEvent{m.raised});
    } else if (m.type == "speak") {
      on_speak(m.allowed, m.slot);
    } else if (m.type == "chat") {
      const auto* key = router_.key_of(m.epoch);
      if (!key) return;
      auto opened = crypto::open_chat(*key, m.sealed);
      if (!opened) return;
      // Cut as a sent text is, whatever the sender sealed.
      event(ChatEvent{m.from, m.from_name, m.to, hub_client::cut_chat_text(*opened), m.at});
    } else if (m.type == "key") {
      auto key = crypto::unwrap_session_key(keys_, crypto::KeyDelivery{m.ephemeral, m.sealed, m.epoch});
      if (!key) {
        common::log::logger(kLogTarget)->warn("Key delivery rejected: {}", key.error().chain_text());
        return;
      }
      router_.add_key(*key);
    }
  }

  void on_binary(const std::string& data) {
    router_.on_binary(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }

  void on_speak(bool allowed, std::uint8_t slot) {
    if (voice_) stop_voice(*voice_);
    voice_.reset();
    if (allowed && slot != 0) {
      voice_ = start_voice(slot, voice_sender_, options_.voice);
      voice_->started = options_.now();
      event(SpeakEvent{true});
      event(MicEvent{false, true});
    } else {
      event(SpeakEvent{false});
    }
    if (allowed && hand_raised_) {
      hand_raised_ = false;
      event(HandEvent{false});
    }
  }

  asio::awaitable<void> on_command(const WatchCommand& command) {
    if (const auto* hand = std::get_if<HandCommand>(&command)) {
      hand_raised_ = hand->raised;
      co_await send(true, hub_client::hand_message(hand->raised));
    } else if (const auto* mic = std::get_if<MicCommand>(&command)) {
      if (!voice_) co_return;
      voice_->muted = mic->muted;
      event(MicEvent{mic->muted, voice_->echo_cancelling()});
    } else if (const auto* chat = std::get_if<ChatCommand>(&command)) {
      co_await on_chat(*chat);
    }
  }

  asio::awaitable<void> on_chat(const ChatCommand& chat) {
    std::string text = chat_text(chat.text);
    std::string to = chat_recipient(chat.to);
    const auto* key = router_.newest_key();
    if (!key || text.empty()) co_return;
    auto sealed = crypto::seal_chat(*key, text);
    if (!sealed) co_return;
    co_await send(true, hub_client::chat_message(to, key->epoch, *sealed));
    if (!done_) event(ChatEvent{"you", "You", to, std::move(text), unix_ms()});
  }

  asio::awaitable<void> on_voice_frame(const codec::CodecPacket& frame) {
    if (!voice_ || voice_->muted) co_return;
    const auto* key = router_.newest_key();
    if (!key) co_return;
    crypto::FrameHeader header{crypto::FrameKind::Voice, false, counter_.next(voice_->slot),
                               static_cast<std::uint64_t>(frame.time)};
    auto sealed = crypto::seal_frame(*key, header, frame.data);
    if (!sealed) co_return;
    co_await send(false, std::string(sealed->begin(), sealed->end()));
  }

  void on_tick_echo() {
    if (!voice_) return;
    const bool echo = voice_->echo_cancelling();
    if (!echo && options_.now() - voice_->started <= kEchoGrace) return;
    if (voice_->reported_echo == echo) return;
    voice_->reported_echo = echo;
    event(MicEvent{voice_->muted, echo});
  }

  asio::io_context& io_;
  hub_client::HubSocket socket_;
  crypto::AttendeeKeys keys_;
  crypto::VoiceCounter counter_;
  common::Sender<WatchEvent> events_;
  common::Receiver<WatchCommand> commands_;
  common::Receiver<codec::CodecPacket> voice_frames_;
  common::Sender<codec::CodecPacket> voice_sender_;
  FrameRouter router_;
  std::shared_ptr<WatchMedia> media_;
  std::shared_ptr<WatchState> state_;
  const SessionOptions& options_;
  asio::steady_timer tick_;
  // Woken by a command or a voice frame (other threads) and by finish().
  std::shared_ptr<hub_client::Wake> write_wake_;
  std::unique_ptr<VoiceSend> voice_;
  bool hand_raised_ = false;
  bool writing_ = false;
  bool done_ = false;
  common::Result<void> outcome_;
};

}  // namespace

std::string chat_text(std::string_view text) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return hub_client::cut_chat_text(text);
}

std::string chat_recipient(std::string_view to) { return to == "presenter" ? "presenter" : "all"; }

void forward_commands(common::Receiver<WatchCommand> from, common::Sender<WatchCommand> to) {
  while (auto command = from.recv())
    if (!to.send(std::move(*command))) return;
}

common::Result<void> run_session(signaling::PresentationCredentials credentials, std::string presentation_id,
                                 common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
                                 common::Sender<DecoderInput> decoder, std::shared_ptr<WatchMedia> media,
                                 std::shared_ptr<WatchState> state, SessionOptions options) {
  auto [command_tx, command_rx] = common::make_channel<WatchCommand>(kCommandChannel);
  std::thread(forward_commands, std::move(commands), std::move(command_tx)).detach();

  auto [voice_tx, voice_rx] = common::make_channel<codec::CodecPacket>(kVoiceFrameChannel);
  auto [relayed_tx, relayed_rx] = common::make_channel<voice::VoiceFrame>(kRelayedVoiceChannel);
  auto decoder_stop = std::make_shared<std::atomic<bool>>(false);
  auto voice_decoder = voice::spawn_decoder(std::move(relayed_rx), media->speakers, nullptr, decoder_stop);
  if (!voice_decoder) return std::unexpected(voice_decoder.error());
  struct JoinOnExit {
    std::thread& thread;
    std::shared_ptr<std::atomic<bool>> stop;
    ~JoinOnExit() {
      stop->store(true);
      if (thread.joinable()) thread.join();
    }
  } join_decoder{*voice_decoder, decoder_stop};

  auto keys = crypto::generate_key_pair();
  if (!keys) return common::fail("Key generation failed");
  auto counter = crypto::VoiceCounter::create();
  if (!counter) return common::fail("Key generation failed", counter.error());

  hub_client::SocketOptions socket_options;
  if (options.send_limit) socket_options.send_limit = *options.send_limit;
  asio::io_context io(1);
  std::optional<common::Result<hub_client::HubSocket>> connected;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        connected.emplace(co_await hub_client::connect_socket(std::move(credentials), std::move(presentation_id),
                                                              "attendee", crypto::public_key_text(*keys), socket_options));
      },
      asio::detached);
  io.run();
  if (!connected) return common::fail("The presentation service did not answer");
  if (!*connected) return std::unexpected(connected->error());
  io.restart();
  Session session(io, std::move(**connected), std::move(*keys), *counter, std::move(events), std::move(command_rx),
                  std::move(voice_rx), std::move(voice_tx), std::move(decoder), std::move(relayed_tx), media, state,
                  options);
  return session.run();
}

}  // namespace telvo::presentation::watch
