// One hub connection of the presenter: a reader that holds at most one
// incoming message, one wait on the four sources (media queue, reader,
// commands, tick) beginning at a random one, and a clean ending that never
// leaves a read outstanding on a socket that is dropped.
#include "presentation/broadcast/connection.h"

#include "presentation/hub_client/messages.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo::presentation::broadcast {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Connection::Reader {
  explicit Reader(asio::any_io_executor executor) : resume(executor) {}
  std::optional<hub_client::HubResult<hub_client::IncomingMessage>> message;
  asio::steady_timer resume;
  bool done = false;
  bool running = true;
};

namespace {

asio::awaitable<void> idle(asio::steady_timer& timer) {
  timer.expires_at(Clock::time_point::max());
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Reads one message at a time and waits until the session took it.
asio::awaitable<void> read_loop(std::shared_ptr<hub_client::HubSocket> socket, std::shared_ptr<hub_client::Wake> wake,
                                std::shared_ptr<Connection::Reader> reader) {
  while (!reader->done) {
    auto message = co_await socket->read();
    if (reader->done) break;
    const bool failed = !message;
    reader->message = std::move(message);
    wake->timer.cancel();
    if (failed) break;
    while (reader->message && !reader->done) co_await idle(reader->resume);
  }
  reader->running = false;
  wake->timer.cancel();
}

enum class Source { Media, Read, Command, Tick };

struct Selected {
  Source source = Source::Tick;
  std::optional<EncodedMedia> media;
  std::optional<hub_client::HubResult<hub_client::IncomingMessage>> read;
  std::optional<PresenterCommand> command;
  bool closed = false;  // the media queue or the command channel is closed
};

bool poll(TaskState& task, Connection& c, Source source, Selected& out) {
  out.source = source;
  switch (source) {
    case Source::Media:
      if ((out.media = task.in.media.try_recv())) return true;
      out.closed = task.in.media.is_closed();
      return out.closed;
    case Source::Read:
      if (!c.reader->message) return false;
      out.read = std::move(c.reader->message);
      c.reader->message.reset();
      c.reader->resume.cancel();
      return true;
    case Source::Command:
      if ((out.command = task.in.commands.try_recv())) return true;
      out.closed = task.in.commands.is_closed();
      return out.closed;
    case Source::Tick: {
      const auto now = Clock::now();
      if (now < c.next_tick) return false;
      c.next_tick += kTickInterval;
      if (c.next_tick <= now) c.next_tick = now + kTickInterval;
      return true;
    }
  }
  return false;
}

}  // namespace

// One wait on the four sources; the first to look at is drawn at random.
asio::awaitable<Selected> select_next(TaskState& task, Connection& c) {
  const int first = static_cast<int>(task.random() % 4);
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      Selected out;
      if (poll(task, c, static_cast<Source>((first + i) % 4), out)) co_return out;
    }
    c.wake->timer.expires_at(c.next_tick);
    co_await c.wake->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

namespace {

// How the reading half ended: the service's close with the reason "ended"
// ends the broadcast, any other end is a loss.
Outcome read_end(TaskState& task, const hub_client::ConnectionEnd& end) {
  using Kind = hub_client::ConnectionEnd::Kind;
  switch (end.kind) {
    case Kind::Closed:
      if (end.reason == "ended") {
        (void)task.in.events.try_send(EndedEvent{"The presentation ended"});
        return Finished{};
      }
      return Lost{"Closed by the service " + end.reason};
    case Kind::Lost:
      return Lost{"Connection closed"};
    case Kind::Failed:
      break;
  }
  return Lost{end.error.chain_text()};
}

asio::awaitable<std::optional<Outcome>> serve_read(TaskState& task, Connection& c,
                                                   hub_client::HubResult<hub_client::IncomingMessage> read) {
  if (!read) co_return read_end(task, read.error());
  if (read->text) co_return co_await serve_text(task, c, read->data);
  serve_voice(task, std::span(reinterpret_cast<const std::uint8_t*>(read->data.data()), read->data.size()));
  co_return std::nullopt;
}

asio::awaitable<std::optional<Outcome>> serve_tick(TaskState& task, Connection& c) {
  const bool paused = task.in.paused && task.in.paused->load();
  if (paused != c.paused_sent) {
    c.paused_sent = paused;
    if (auto out = co_await send_text(c, hub_client::notice_message(paused))) co_return out;
  }
  if (task.in.flags->stop.load()) co_return Outcome{Finished{}};
  co_return std::nullopt;
}

bool service_ended(const Outcome& outcome, bool ended_by_service) {
  return ended_by_service || std::holds_alternative<Lost>(outcome);
}

// Drops the connection when the presenter is stopping while a send has
// hung for a tick, so that stopping never waits on a dead link.
asio::awaitable<void> guard_stop(std::shared_ptr<SendWatch> watch, std::shared_ptr<hub_client::HubSocket> socket,
                                 std::shared_ptr<SharedFlags> flags) {
  while (!watch->done) {
    watch->timer.expires_after(kTickInterval);
    co_await watch->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (watch->done) break;
    if (flags->stop.load() && watch->sending_since && Clock::now() - *watch->sending_since >= kTickInterval)
      socket->abort();
  }
}

template <typename Send>
asio::awaitable<common::Result<void>> watched(Connection& c, Send send) {
  c.watch->sending_since = Clock::now();
  auto sent = co_await send();
  c.watch->sending_since.reset();
  co_return sent;
}

std::optional<Outcome> after_send(const Connection& c, const common::Result<void>& sent) {
  if (sent) return std::nullopt;
  if (c.flags->stop.load()) return Outcome{Finished{}};
  return Outcome{Lost{sent.error().chain_text()}};
}

}  // namespace

asio::awaitable<std::optional<Outcome>> send_text(Connection& c, std::string_view text) {
  auto sent = co_await watched(c, [&] { return c.socket->send_text(text); });
  co_return after_send(c, sent);
}

asio::awaitable<std::optional<Outcome>> send_binary(Connection& c, std::span<const std::uint8_t> bytes) {
  auto sent = co_await watched(c, [&] { return c.socket->send_binary(bytes); });
  co_return after_send(c, sent);
}

asio::awaitable<void> send_end_and_close(Connection& c) {
  const std::string end = hub_client::end_message();
  (void)co_await watched(c, [&] { return c.socket->send_text(end); });
  c.watch->sending_since = Clock::now();
  co_await c.socket->close();
  c.watch->sending_since.reset();
}

asio::awaitable<Outcome> run_session(TaskState& task, hub_client::HubSocket socket) {
  auto executor = co_await asio::this_coro::executor;
  Connection c;
  c.socket = std::make_shared<hub_client::HubSocket>(std::move(socket));
  c.flags = task.in.flags;
  c.watch = std::make_shared<SendWatch>(executor);
  c.wake = std::make_shared<hub_client::Wake>(executor);
  c.reader = std::make_shared<Connection::Reader>(executor);
  c.last_key_request = task.in.clock->now() - std::chrono::seconds(10);
  c.next_tick = Clock::now();
  auto notify = [wake = c.wake] { wake->notify_from_any_thread(); };
  task.in.media.set_waker(notify);
  task.in.commands.set_waker(notify);
  asio::co_spawn(executor, read_loop(c.socket, c.wake, c.reader), asio::detached);
  asio::co_spawn(executor, guard_stop(c.watch, c.socket, c.flags), asio::detached);

  Outcome outcome;
  bool ended_by_service = false;  // the hub said "ended" or closed with "ended"
  bool already_ended = false;     // End was carried out, {"type":"end"} is out
  for (;;) {
    Selected next = co_await select_next(task, c);
    std::optional<Outcome> out;
    if (next.closed) {
      out = Outcome{Finished{}};
    } else if (next.media) {
      out = co_await serve_media(task, c, std::move(*next.media));
    } else if (next.read) {
      out = co_await serve_read(task, c, std::move(*next.read));
      // The reader finishes only on the service's "ended".
      ended_by_service = out && std::holds_alternative<Finished>(*out);
    } else if (next.command) {
      already_ended = std::holds_alternative<End>(*next.command);
      out = co_await serve_command(task, c, std::move(*next.command));
    } else {
      out = co_await serve_tick(task, c);
    }
    if (out) {
      outcome = std::move(*out);
      break;
    }
  }

  task.in.media.set_waker({});
  task.in.commands.set_waker({});
  c.wake->disarm();
  // A presenter that stops for any reason of its own tells the service, so
  // the attendees see the presentation end rather than the presenter go.
  if (!already_ended && !service_ended(outcome, ended_by_service)) co_await send_end_and_close(c);
  c.watch->done = true;
  c.watch->timer.cancel();
  c.reader->done = true;
  c.reader->resume.cancel();
  if (c.reader->running) c.socket->abort();
  while (c.reader->running) co_await idle(c.wake->timer);
  co_return outcome;
}

}  // namespace telvo::presentation::broadcast
