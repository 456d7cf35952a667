// The remote console session: for a terminal-only Host, the Controller hands
// its authenticated session stream to terminal::client::run, which opens the
// local console (terminal/console.h), tells the Host the terminal type and
// size, forwards keystrokes and size changes, writes the Host's output into
// the console and prints why the session ended.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "proto/session.h"
#include "terminal/console.h"
#include "transport/framed.h"

namespace telvo::terminal {

// The result of a run that did not fail.
struct TerminalOutcome {
  std::optional<std::int32_t> exit_code;  // of the last TerminalExit received
  bool user_closed = false;               // the local console ended the session
  friend bool operator==(const TerminalOutcome&, const TerminalOutcome&) = default;
};

namespace client {

// Terminal data per message, both directions.
inline constexpr std::size_t kMaxDataChunk = 32768;
inline constexpr std::size_t kEventChannelSize = 64;
inline constexpr std::size_t kOutgoingQueueSize = 64;
inline constexpr std::string_view kTerminalType = "xterm-256color";

SessionMessage open_message(std::uint16_t columns, std::uint16_t rows, std::string_view term);
// A copy of at most kMaxDataChunk bytes of `bytes`.
SessionMessage data_message(std::span<const std::uint8_t> bytes);
SessionMessage resize_message(std::uint16_t columns, std::uint16_t rows);
SessionMessage control_message(std::int32_t command);
// "Terminal data chunk is too large" above kMaxDataChunk.
common::Result<void> check_data_chunk(std::size_t size);

// Whether a terminal-only Host may be handed to the console: it must offer
// the terminal, the session must have a window, and the Host must grant the
// keyboard without view-only.
common::Result<void> check_hand_over(const AuthResult& result, bool headless);
// The name a Controller's windows give the Host: TELVO_VIEWER_LABEL when it
// is set and valid UTF-8 (an empty value counts), else the Host address.
std::string host_label(std::string_view host_address);
// The console window's title: the host label, then " - Terminal".
std::string window_title(std::string_view host_address);

// The two directions of the session stream.
struct SessionIo {
  std::function<boost::asio::awaitable<std::expected<SessionMessage, framed::TransportError>>()> read;
  std::function<boost::asio::awaitable<std::expected<void, framed::TransportError>>(const SessionMessage&)>
      write;
};
using ConsoleOpener = std::function<common::Result<ConsoleGuard>(std::string_view title)>;

// The whole run over `io` with the console that `open` gives; the console
// is restored before it returns, on every path.
boost::asio::awaitable<common::Result<TerminalOutcome>> run_session(SessionIo io, std::string title,
                                                                    ConsoleOpener open);

// The run over the framed session stream. `read_half` and `write_half` may be
// the same Asio stream: the run reads and writes it from two tasks on the
// caller's executor, and owns it until it returns.
template <typename ReadHalf, typename WriteHalf>
boost::asio::awaitable<common::Result<TerminalOutcome>> run(ReadHalf& read_half, WriteHalf& write_half,
                                                            std::string title) {
  auto buffer = std::make_shared<proto::Bytes>();
  SessionIo io{
      [&read_half] { return framed::read_message(read_half); },
      [&write_half, buffer](const SessionMessage& message) {
        return framed::write_message(write_half, message, *buffer);
      },
  };
  co_return co_await run_session(std::move(io), std::move(title), &open_console);
}

}  // namespace client
}  // namespace telvo::terminal
