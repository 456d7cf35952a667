// The run of the remote console: start-up, the loop of three activities
// (console to Host, Host to console, the writer task) and the ending.
#include "terminal/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "proto/control_command.h"

namespace telvo::terminal::client {
namespace {

namespace asio = boost::asio;
using asio::as_tuple;
using asio::use_awaitable;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

using EventChannel = asio::experimental::concurrent_channel<void(error_code, ConsoleEvent)>;
using Outgoing = asio::experimental::channel<void(error_code, SessionMessage)>;

struct WriterEnd {
  bool received = false;  // false: the wait was given up
  std::exception_ptr fault;
  common::Result<void> result;
};
using WriterDone = asio::experimental::channel<void(error_code, WriterEnd)>;

constexpr auto kWriterGraceConsole = std::chrono::seconds(2);
constexpr auto kWriterGraceClosing = std::chrono::milliseconds(300);
constexpr auto kWriterCancelWait = std::chrono::seconds(1);
const std::int32_t kDisconnect = proto::to_wire(proto::ControlCommand::DisconnectSession);

// The input thread outlives the run (it is never joined) and may outlive
// the io_context, so it reaches the event channel only through this gate:
// once the run has shut it, the thread no longer touches the channel. The
// run destroys the channel as it shuts the gate, while its io_context still
// stands: the thread may hold the gate longer, and a channel destroyed on
// that thread afterwards would reach into the io_context's freed services.
struct EventGate {
  explicit EventGate(const asio::any_io_executor& executor) { channel.emplace(executor, kEventChannelSize); }
  std::shared_mutex mutex;
  bool open = true;
  std::optional<EventChannel> channel;
};

// The input thread's side of the event channel: blocking sends; dropping it
// closes the channel, which the session sees once the queued events are read.
class ChannelSink final : public EventSink {
public:
  explicit ChannelSink(std::shared_ptr<EventGate> gate) : gate_(std::move(gate)) {}
  ~ChannelSink() override {
    std::shared_lock lock(gate_->mutex);
    if (gate_->open) gate_->channel->close();
  }

  bool send(ConsoleEvent event) override {
    std::shared_lock lock(gate_->mutex);
    if (!gate_->open) return false;
    try {
      gate_->channel->async_send(error_code{}, std::move(event), asio::use_future).get();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

private:
  std::shared_ptr<EventGate> gate_;
};

// Shuts the gate when the run ends, whichever way: a sender blocked on a full
// channel is released first.
struct GateCloser {
  std::shared_ptr<EventGate> gate;
  ~GateCloser() {
    gate->channel->cancel();
    gate->channel->close();
    std::unique_lock lock(gate->mutex);
    gate->open = false;
    gate->channel.reset();
  }
};

// Takes queued messages and writes them until the queue is closed and empty.
asio::awaitable<common::Result<void>> writer_task(std::shared_ptr<Outgoing> queue,
                                                  decltype(SessionIo::write) write) {
  for (;;) {
    auto [ec, message] = co_await queue->async_receive(as_tuple(use_awaitable));
    if (ec == asio::experimental::error::channel_closed) co_return common::Result<void>{};
    if (ec) throw boost::system::system_error(ec);  // cancelled
    auto written = co_await write(message);
    if (!written) co_return std::unexpected(written.error().to_error());
  }
}

asio::awaitable<WriterEnd> writer_wait(std::shared_ptr<WriterDone> done) {
  auto [ec, end] = co_await done->async_receive(as_tuple(use_awaitable));
  if (ec) co_return WriterEnd{};
  co_return std::move(end);
}

// Console to Host. Success means the console ended the session.
asio::awaitable<common::Result<void>> console_activity(EventChannel& events,
                                                       std::shared_ptr<Outgoing> outgoing) {
  auto queue = [&](SessionMessage message) -> asio::awaitable<common::Result<void>> {
    auto [ec] = co_await outgoing->async_send(error_code{}, std::move(message), as_tuple(use_awaitable));
    if (ec) co_return common::fail("channel closed");
    co_return common::Result<void>{};
  };
  for (;;) {
    auto [ec, event] = co_await events.async_receive(as_tuple(use_awaitable));
    if (ec && ec != asio::experimental::error::channel_closed) {
      co_return common::fail("cancelled");  // the loop ended elsewhere
    }
    if (ec || std::holds_alternative<ConsoleEvent::Closed>(event.value)) {
      co_await queue(control_message(kDisconnect));  // a failure changes nothing
      co_return common::Result<void>{};
    }
    if (auto* data = std::get_if<ConsoleEvent::Data>(&event.value)) {
      std::span<const std::uint8_t> rest(data->bytes);
      while (!rest.empty()) {
        const std::size_t piece = std::min(rest.size(), kMaxDataChunk);
        if (auto queued = co_await queue(data_message(rest.first(piece))); !queued) co_return queued;
        rest = rest.subspan(piece);
      }
    } else if (auto* resize = std::get_if<ConsoleEvent::Resize>(&event.value)) {
      auto queued = co_await queue(resize_message(resize->size.columns, resize->size.rows));
      if (!queued) co_return queued;
    }
  }
}

// Host to console. Success means the Host sent DisconnectSession.
asio::awaitable<common::Result<void>> host_activity(decltype(SessionIo::read)& read, ConsoleOutput& output,
                                                    std::optional<std::int32_t>& exit_code) {
  for (;;) {
    auto message = co_await read();
    if (!message) co_return std::unexpected(message.error().to_error());
    if (message->has_control_message()) {
      if (message->control_message().command() == kDisconnect) co_return common::Result<void>{};
      continue;
    }
    if (!message->has_terminal_message()) continue;
    TerminalMessage& terminal = *message->mutable_terminal_message();
    if (terminal.has_terminal_exit()) {
      exit_code = terminal.terminal_exit().exit_code();
    } else if (terminal.message_case() == TerminalMessage::kData) {
      if (auto fits = check_data_chunk(terminal.data().size()); !fits) co_return fits;
      std::string* data = terminal.mutable_data();
      if (auto written = write_output(output, Bytes(data->begin(), data->end())); !written) {
        co_return written;
      }
    }
  }
}

std::string closing_message(const std::optional<common::Error>& connection_error, bool user_closed,
                            const std::optional<std::int32_t>& exit_code) {
  if (connection_error) return "Connection lost: " + connection_error->chain_text();
  if (user_closed) return "Disconnected.";
  if (exit_code) return "The remote shell exited with code " + std::to_string(*exit_code) + ".";
  return "The host closed the session.";
}

}  // namespace

asio::awaitable<common::Result<TerminalOutcome>> run_session(SessionIo io, std::string title,
                                                             ConsoleOpener open) {
  const auto executor = co_await asio::this_coro::executor;
  auto opened = open(title);
  if (!opened) co_return std::unexpected(common::Error("Cannot open a terminal window", opened.error()));
  ConsoleGuard guard = std::move(*opened);

  // TerminalOpen goes out before any task or thread exists, so it is the
  // first terminal message on the wire.
  const WindowSize size = window_size(guard);
  if (auto sent = co_await io.write(open_message(size.columns, size.rows, kTerminalType)); !sent) {
    restore(guard);
    co_return std::unexpected(sent.error().to_error());
  }
  auto gate = std::make_shared<EventGate>(executor);
  GateCloser close_gate{gate};
  auto input_stop = spawn_input_thread(guard, std::make_unique<ChannelSink>(gate));
  if (!input_stop) {
    restore(guard);
    co_return std::unexpected(input_stop.error());
  }
  auto spawned_output = spawn_output_thread(guard);
  if (!spawned_output) {
    stop_input(*input_stop);
    restore(guard);
    co_return std::unexpected(spawned_output.error());
  }
  ConsoleOutput output = std::move(*spawned_output);

  auto outgoing = std::make_shared<Outgoing>(executor, kOutgoingQueueSize);
  auto writer_done = std::make_shared<WriterDone>(executor, 1);
  auto writer_cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(executor, writer_task(outgoing, io.write),
                 asio::bind_cancellation_slot(
                     writer_cancel->slot(),
                     [writer_done, writer_cancel](std::exception_ptr fault, common::Result<void> result) {
                       writer_done->try_send(error_code{}, WriterEnd{true, fault, std::move(result)});
                     }));

  std::optional<std::int32_t> exit_code;
  auto ended = co_await (console_activity(*gate->channel, outgoing) || host_activity(io.read, output, exit_code) ||
                         writer_wait(writer_done));

  std::optional<common::Error> connection_error;
  bool user_closed = false;
  bool writer_finished = false;
  switch (ended.index()) {
    case 0:
      if (auto& r = std::get<0>(ended); !r) connection_error = r.error();
      else user_closed = true;
      break;
    case 1:
      if (auto& r = std::get<1>(ended); !r) connection_error = r.error();
      break;
    default: {
      WriterEnd& end = std::get<2>(ended);
      writer_finished = true;
      if (end.fault) {
        // The writer died: no closing message and no waiting on anything.
        std::string why = "Terminal writer task failed";
        try {
          std::rethrow_exception(end.fault);
        } catch (const std::exception& e) {
          why += std::string(": ") + e.what();
        } catch (...) {
        }
        stop_input(*input_stop);
        { ConsoleOutput released = std::move(output); }
        restore(guard);
        outgoing->close();
        co_return common::fail(why);
      }
      if (!end.result) connection_error = end.result.error();
    }
  }

  asio::steady_timer timer(executor);
  if (user_closed && !writer_finished) {
    // The writer sends what is queued, DisconnectSession included.
    timer.expires_after(console::close_requested()
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(kWriterGraceClosing)
                            : std::chrono::duration_cast<std::chrono::milliseconds>(kWriterGraceConsole));
    auto waited = co_await (writer_wait(writer_done) || timer.async_wait(as_tuple(use_awaitable)));
    if (waited.index() == 0 && std::get<0>(waited).received) writer_finished = true;
  }
  writer_cancel->emit(asio::cancellation_type::terminal);
  if (!writer_finished) {
    // The cancelled writer lets go of the stream before the run returns.
    timer.expires_after(kWriterCancelWait);
    co_await (writer_wait(writer_done) || timer.async_wait(as_tuple(use_awaitable)));
  }

  stop_input(*input_stop);
  close_session(output);
  finish(guard, closing_message(connection_error, user_closed, exit_code), !user_closed);

  outgoing->close();
  if (connection_error) co_return std::unexpected(*connection_error);
  co_return TerminalOutcome{exit_code, user_closed};
}

}  // namespace telvo::terminal::client
