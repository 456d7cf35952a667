#include "presentation/watch/session.h"

#include "presentation/watch/session_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <thread>

namespace telvo::presentation::watch {

using namespace std::chrono_literals;

namespace detail {

namespace {

constexpr auto kTick = 200ms;

// Every 200 ms: the echo report; once the child stops the media, the
// closing handshake after the send in progress.
asio::awaitable<void> ticker(SessionLink& link) {
  while (!link.done) {
    report_echo(link);
    if (link.media->stop.load()) {
      // Let a send in progress complete (for at most a second), then the
      // closing handshake; a send that hangs gets the connection dropped.
      for (int i = 0; i < 100 && link.writing && !link.done; ++i) {
        link.tick.expires_after(10ms);
        boost::system::error_code ec;
        co_await link.tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!link.done && link.writing) {
        link.finish({});
      } else if (!link.done) {
        co_await link.socket.close();
        link.finish({});
      }
      co_return;
    }
    link.tick.expires_after(kTick);
    boost::system::error_code ec;
    co_await link.tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

SessionLink::SessionLink(asio::io_context& io, hub_client::HubSocket socket, crypto::AttendeeKeys keys,
                         crypto::VoiceCounter counter, common::Sender<WatchEvent> events,
                         common::Receiver<WatchCommand> commands, common::Receiver<codec::CodecPacket> voice_frames,
                         common::Sender<codec::CodecPacket> voice_sender, common::Sender<DecoderInput> decoder,
                         common::Sender<voice::VoiceFrame> relayed, std::shared_ptr<WatchMedia> media,
                         std::shared_ptr<WatchState> state, const SessionOptions& options)
    : io(io), socket(std::move(socket)), keys(std::move(keys)), counter(counter), events(std::move(events)),
      commands(std::move(commands)), voice_frames(std::move(voice_frames)), voice_sender(std::move(voice_sender)),
      router(std::move(decoder), std::move(relayed)), media(std::move(media)), state(std::move(state)),
      options(options), tick(io), write_wake(std::make_shared<hub_client::Wake>(io.get_executor())) {}

void SessionLink::finish(common::Result<void> result) {
  if (done) return;
  done = true;
  outcome = std::move(result);
  tick.cancel();
  write_wake->timer.cancel();
  socket.abort();
}

asio::awaitable<void> SessionLink::send(bool text, const std::string& data) {
  if (done) co_return;
  writing = true;
  if (text) (void)co_await socket.send_text(data);
  else
    (void)co_await socket.send_binary(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  writing = false;
}

common::Result<void> run_link(SessionLink& link) {
  auto wake = link.write_wake;
  link.commands.set_waker([wake] { wake->notify_from_any_thread(); });
  link.voice_frames.set_waker([wake] { wake->notify_from_any_thread(); });
  asio::co_spawn(link.io, read_hub(link), asio::detached);
  asio::co_spawn(link.io, write_hub(link), asio::detached);
  asio::co_spawn(link.io, ticker(link), asio::detached);
  link.io.run();
  wake->disarm();
  link.commands.set_waker({});
  link.voice_frames.set_waker({});
  stop_speaking(link);
  link.router.close();
  return link.outcome;
}

}  // namespace detail

void forward_commands(common::Receiver<WatchCommand> from, common::Sender<WatchCommand> to) {
  while (auto command = from.recv())
    if (!to.send(std::move(*command))) return;
}

common::Result<void> run_session(signaling::PresentationCredentials credentials, std::string presentation_id,
                                 common::Sender<WatchEvent> events, common::Receiver<WatchCommand> commands,
                                 common::Sender<DecoderInput> decoder, std::shared_ptr<WatchMedia> media,
                                 std::shared_ptr<WatchState> state, SessionOptions options) {
  namespace asio = boost::asio;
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
  detail::SessionLink link(io, std::move(**connected), std::move(*keys), *counter, std::move(events),
                           std::move(command_rx), std::move(voice_rx), std::move(voice_tx), std::move(decoder),
                           std::move(relayed_tx), media, state, options);
  return detail::run_link(link);
}

}  // namespace telvo::presentation::watch
