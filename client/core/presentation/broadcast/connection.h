// Inside the presenter's hub session: the state kept across connections,
// one connection's state, and how a connection ends. Only the session's
// sources include this.
#pragma once

#include "presentation/broadcast/session.h"
#include "presentation/crypto/keys.h"
#include "presentation/hub_client/messages.h"
#include "presentation/hub_client/wake.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <random>
#include <unordered_map>
#include <variant>
#include <vector>

namespace telvo::presentation::broadcast {

// Kept across connections.
struct TaskState {
  SessionInputs in;
  crypto::SessionKey current;
  std::optional<crypto::SessionKey> previous;
  std::uint64_t counter = 0;
  std::unordered_map<std::string, crypto::AttendeeWrap> wraps;
  std::vector<hub_client::RosterEntry> roster;
  std::minstd_rand random{std::random_device{}()};
};

struct Finished {};
struct Lost {
  std::string reason;
};
struct Failed {
  common::Error error;
};
using Outcome = std::variant<Finished, Lost, Failed>;

// The send in progress on a connection, watched so that a presenter who
// stops is never held by a send that hangs.
struct SendWatch {
  explicit SendWatch(boost::asio::any_io_executor executor) : timer(executor) {}
  std::optional<std::chrono::steady_clock::time_point> sending_since;
  bool done = false;
  boost::asio::steady_timer timer;
};

// One connection.
struct Connection {
  std::shared_ptr<hub_client::HubSocket> socket;
  std::shared_ptr<SharedFlags> flags;
  std::shared_ptr<SendWatch> watch;
  // Woken by a media entry or a command (other threads) and by the reader.
  std::shared_ptr<hub_client::Wake> wake;
  struct Reader;
  std::shared_ptr<Reader> reader;
  bool paused_sent = false;
  std::chrono::steady_clock::time_point last_key_request;
  std::chrono::steady_clock::time_point next_tick;
};

boost::asio::awaitable<Outcome> run_session(TaskState& task, hub_client::HubSocket socket);

// The handlers of run_session; nullopt: the connection goes on. A send that
// fails ends the connection as lost, or as finished when the presenter is
// stopping.
boost::asio::awaitable<std::optional<Outcome>> send_text(Connection& c, std::string_view text);
boost::asio::awaitable<std::optional<Outcome>> send_binary(Connection& c, std::span<const std::uint8_t> bytes);
// {"type":"end"} and the closing handshake, failures ignored.
boost::asio::awaitable<void> send_end_and_close(Connection& c);
boost::asio::awaitable<std::optional<Outcome>> serve_media(TaskState& task, Connection& c, EncodedMedia entry);
boost::asio::awaitable<std::optional<Outcome>> serve_command(TaskState& task, Connection& c,
                                                             PresenterCommand command);
boost::asio::awaitable<std::optional<Outcome>> serve_text(TaskState& task, Connection& c, std::string_view text);
boost::asio::awaitable<std::optional<Outcome>> deliver_keys(TaskState& task, Connection& c);
void serve_voice(TaskState& task, std::span<const std::uint8_t> message);

// The text of a chat command as it is sent: trimmed of Unicode white space
// and cut to 2000 characters.
std::string chat_text(std::string_view text);

}  // namespace telvo::presentation::broadcast
