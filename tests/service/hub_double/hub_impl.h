// The hub double's insides, for its own sources alone (pulls in Asio and
// Beast). HubDouble::Impl is made of one part per job:
//
//   hub_server.cpp  the listener, TLS, and the HTTP calls with their replies
//   hub_socket.cpp  the hub WebSocket: the upgrade, the reader, the writer
//   hub_ledger.cpp  what the double keeps and records, and who calls
//   hub_double.cpp  the public face, which posts to the io thread or locks
//                   the ledger
//
// Everything runs on the double's io thread except the ledger, which every
// thread reaches under its mutex.
#pragma once

#include "service/hub_double/hub_double.h"
#include "service/hub_double/hub_endings.h"
#include "service/hub_double/hub_state.h"
#include "support/test_support.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace telvo::testing {

namespace hub_io {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Request = boost::beast::http::request<boost::beast::http::string_body>;
}  // namespace hub_io

// What the double keeps (presentations, rosters, users, the scripted
// behaviour) and records; every member is used under `mutex`.
struct HubLedger {
  mutable std::mutex mutex;
  HubState state;
  HubRecords records;
  std::map<std::string, std::pair<std::string, HubUser>> users;  // token -> session, user
  std::function<std::optional<HubHttpReply>(const HubHttpRecord&)> hook;
  HubMisbehaviour misbehaviour = HubMisbehaviour::None;
  unsigned refusal_status = 403;
  std::string refusal_body;

  // The caller, or nothing when its session does not match (mutex held).
  std::optional<HubUser> caller(const HubHttpRecord& r) const;
  // The reply to a plain HTTP call: the hook's, else the service's (locks).
  HubHttpReply answer(const HubHttpRecord& r);
};

// One hub connection's queue of messages to write; `abort` drops it.
struct Outlet {
  explicit Outlet(hub_io::asio::any_io_executor ex) : wake(ex), stall(ex) {
    wake.expires_at(hub_io::asio::steady_timer::time_point::max());
  }
  virtual ~Outlet() = default;
  virtual void abort() = 0;
  std::deque<HubOutgoing> outbox;
  hub_io::asio::steady_timer wake;
  bool ended = false;
  std::string role;
  std::string attendee;
  // While set the connection is not read (stall_reading); `stall` wakes
  // the reader when the connection ends.
  bool stalled = false;
  hub_io::asio::steady_timer stall;
  // A stalled connection that is over is read again, so that its end is
  // noticed and it leaves the table.
  void resume_reading() {
    stalled = false;
    stall.cancel();
  }
};

// Whether the connection is the attendee's, or the presenter's when
// `attendee` is empty.
bool belongs_to(const Outlet& outlet, const std::string& attendee);

struct HubDouble::Impl {
  Transport transport = Transport::Https;
  TempDir dir;
  std::filesystem::path ca_file;
  hub_io::asio::ssl::context tls{hub_io::asio::ssl::context::tls_server};
  hub_io::asio::io_context io;
  hub_io::tcp::acceptor acceptor{io};
  std::thread thread;

  HubLedger ledger;
  std::map<std::uint64_t, std::shared_ptr<Outlet>> outlets;  // io thread only
  std::atomic<HubCloseEnding> close_ending{HubCloseEnding::CloseNotify};

  // Sends what the state queued to each connection (io thread).
  void flush();
};

// hub_server.cpp: accepts connections until the io_context stops, each
// served on a coroutine of its own.
hub_io::asio::awaitable<void> accept_loop(HubDouble::Impl& impl);
// Writes one HTTP reply and ends the sending side; for both stream kinds.
template <typename Stream>
hub_io::asio::awaitable<void> write_reply(Stream& stream, const HubHttpReply& reply);

// hub_socket.cpp: the upgrade to the hub (or its refusal) and the
// connection until it ends; for both stream kinds.
template <typename Stream>
hub_io::asio::awaitable<void> serve_hub(HubDouble::Impl& impl, Stream stream, hub_io::Request request,
                                        const HubHttpRecord& record, HubMisbehaviour mode);

}  // namespace telvo::testing
