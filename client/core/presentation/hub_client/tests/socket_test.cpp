/*
 * Exercises the hub WebSocket end to end against a local hub double, over TLS and once over plain
 * HTTP. Socket operations are coroutines, and `run` drives one at a time to its end on the
 * fixture's io_context, so the client side moves only inside `run` and the steps happen in the
 * order written. Tests let the double send, stall, close or drop, then check what the next read or
 * send reports. Messages arrive in order, so the greeting messages must be read before the effect
 * of a later step can be seen.
 */
#include "presentation/hub_client/socket.h"

#include "presentation/hub_client/messages.h"
#include "service/hub_double/hub_double.h"
#include "support/test_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvo::presentation::hub_client {
namespace {

namespace asio = boost::asio;
using testing::HubDouble;
using testing::HubUser;
using ::testing::HasSubstr;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPresenterToken = "tokenpresenter01";
constexpr const char* kAttendeeToken = "tokenattendee001";
// The canonical base64 text of 32 bytes, as the service wants a key.
const std::string kAttendeeKey = std::string(42, 'A') + "Q=";

// Runs one operation of a socket to its end on the test's own runtime.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  // An optional, because a result holding a HubSocket has no default value to start from: the
  // socket has no default constructor.
  std::optional<T> result;
  // The coroutine refers to `result` and `operation` on this stack frame. That works because
  // io.run() below does not return normally before the coroutine has finished.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
      [](std::exception_ptr e) {
        // Thrown from the completion handler, the exception leaves io.run() and fails the test
        // instead of being lost.
        if (e) std::rethrow_exception(e);
      });
  // An io_context that ran out of work stays stopped, and run() would return at once; without the
  // restart only the first operation of a test would make progress. run() also waits for work left
  // behind, so a timer that an operation forgot to cancel would hold the test up until it expired.
  io.restart();
  io.run();
  return std::move(*result);
}

// A separate overload for operations without a value, since there is no optional of void. close()
// needs it.
void run(asio::io_context& io, asio::awaitable<void> operation) {
  asio::co_spawn(io, std::move(operation), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.restart();
  io.run();
}

TEST(HubUrl, IsDerivedFromTheBaseAddressByItsExactPrefix) {
  struct Case {
    const char* base;
    const char* url;  // "" when refused
  } cases[] = {
      {"https://hub.example", "wss://hub.example/api/presentations/ws"},
      {"https://hub.example:8443/prefix", "wss://hub.example:8443/prefix/api/presentations/ws"},
      {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/api/presentations/ws"},
      {"HTTPS://hub.example", ""},
      {"ws://hub.example", ""},
      {"wss://hub.example", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto url = hub_url(c.base);
    if (*c.url == '\0') {
      ASSERT_FALSE(url) << c.base;
      EXPECT_EQ(url.error().message(), "Invalid presentation service address");
    } else {
      ASSERT_TRUE(url) << c.base;
      EXPECT_EQ(*url, c.url);
    }
  }
}

// Gives each test a double with two users and one presentation. Sockets are locals of the tests,
// so they are destroyed before the io_context they run on.
class SocketTest : public ::testing::Test {
protected:
  explicit SocketTest(HubDouble::Transport transport = HubDouble::Transport::Https)
      : hub_(transport), cert_("SSL_CERT_FILE", hub_.ca_file().string()), cert_dir_("SSL_CERT_DIR", std::nullopt) {
    hub_.add_user(kPresenterToken, "s1", HubUser{"pat1", "Pat", "pat@example.test", "111111111"});
    hub_.add_user(kAttendeeToken, "s2", HubUser{"ann1", "Ann", "ann@example.test", "222222222"});
    // Comes after add_user because the presentation is created under the presenter's token.
    id_ = hub_.create_presentation(kPresenterToken, "Review").id;
  }
  signaling::PresentationCredentials presenter() const { return {hub_.base_url(), kPresenterToken, "s1"}; }
  signaling::PresentationCredentials attendee() const { return {hub_.base_url(), kAttendeeToken, "s2"}; }
  common::Result<HubSocket> connect_presenter(SocketOptions options = {}) {
    return run(io_, connect_socket(presenter(), id_, "presenter", std::nullopt, options));
  }
  common::Result<HubSocket> connect_attendee(SocketOptions options = {}) {
    return run(io_, connect_socket(attendee(), id_, "attendee", kAttendeeKey, options));
  }
  // The next text message's "type", skipping binary ones.
  std::string next_type(HubSocket& socket) {
    // A failure is returned as text instead of thrown, so a failing comparison prints the
    // connection error where the type was expected. Texts are parsed as attendee messages, so this
    // suits attendee sockets; the presenter's messages are read directly.
    for (;;) {
      auto message = run(io_, socket.read());
      if (!message) return "error: " + message.error().error.chain_text();
      if (!message->text) continue;
      auto parsed = read_attendee_message(message->data);
      return parsed ? parsed->type : "invalid";
    }
  }

  // `hub_` has to stay above `cert_`, whose initialiser asks it for the CA file. This context
  // comes first and is therefore destroyed last.
  asio::io_context io_;
  HubDouble hub_;
  testing::ScopedEnv cert_;
  testing::ScopedEnv cert_dir_;
  std::string id_;
};

TEST_F(SocketTest, TheOpeningRequestCarriesItsHeadersInOrder) {
  auto socket = connect_attendee();
  ASSERT_TRUE(socket) << socket.error().chain_text();
  EXPECT_EQ(next_type(*socket), "welcome");
  auto presenter = connect_presenter();
  ASSERT_TRUE(presenter) << presenter.error().chain_text();

  // Upgrades are recorded in the order of connection. The attendee connected first, and the
  // indexes below depend on that.
  const auto upgrades = hub_.records().upgrades;
  ASSERT_EQ(upgrades.size(), 2u);
  for (const auto& [record, role, key] :
       {std::tuple{upgrades[0], "attendee", std::optional<std::string>(kAttendeeKey)},
        std::tuple{upgrades[1], "presenter", std::optional<std::string>()}}) {
    EXPECT_EQ(record.target, "/api/presentations/ws");
    Headers own;
    // Leaves out Host and the headers of the WebSocket handshake itself, such as Upgrade and
    // Sec-WebSocket-Key, whose values are not the client's choice of identity or role.
    for (const auto& h : record.headers) {
      if (h.first.starts_with("X-") || h.first == "Authorization") own.push_back(h);
    }
    const std::string token = std::string(role) == "attendee" ? kAttendeeToken : kPresenterToken;
    Headers expected{{"X-Device-Token", token},
                     {"Authorization", std::string("Bearer ") + (std::string(role) == "attendee" ? "s2" : "s1")},
                     {"X-Presentation-ID", id_},
                     {"X-Presentation-Role", role},
                     {"X-OVRA-Client-Version", "0.2.5"},
                     {"X-OVRA-Platform", "windows"}};
    // The key comes last and only for the attendee; for the presenter the header must be absent,
    // not empty.
    if (key) expected.emplace_back("X-Presentation-Key", *key);
    EXPECT_EQ(own, expected) << role;
    EXPECT_EQ(record.header("X-Presentation-Key").has_value(), key.has_value()) << role;
  }
}

TEST_F(SocketTest, MessagesAndFramesTravelThroughTheHub) {
  auto presenter = connect_presenter();
  auto attendee = connect_attendee();
  ASSERT_TRUE(presenter && attendee);
  EXPECT_EQ(next_type(*attendee), "welcome");
  EXPECT_EQ(next_type(*attendee), "state");  // waiting to be admitted
  // The two sides connect independently of each other, so the test waits until the double counts
  // both before the presenter admits the attendee.
  ASSERT_TRUE(hub_.wait_for([](const testing::HubRecords& r) { return r.connections == 2; }));
  ASSERT_TRUE(run(io_, presenter->send_text(admit_message("ann1"))));
  // Reading this second state message first makes sure the admission has taken effect before a
  // frame is sent.
  EXPECT_EQ(next_type(*attendee), "state");

  // The zero byte in the middle shows that frames are not treated as C strings. For the same
  // reason the expected text below is built with an explicit length of 5.
  const std::vector<std::uint8_t> frame{1, 4, 0, 9, 9};
  ASSERT_TRUE(run(io_, presenter->send_binary(frame)));
  auto media = run(io_, attendee->read());
  ASSERT_TRUE(media);
  EXPECT_FALSE(media->text);
  EXPECT_EQ(media->data, std::string("\x01\x04\x00\x09\x09", 5));

  ASSERT_TRUE(run(io_, attendee->send_binary(frame)));
  for (;;) {
    auto relayed = run(io_, presenter->read());
    ASSERT_TRUE(relayed) << relayed.error().error.chain_text();
    if (relayed->text) continue;  // rosters
    // The relayed frame has two bytes and the sender's id in front: 2 + 4 + 5 = 11 bytes. The
    // literal is split before "ann1" because "a" is a hexadecimal digit and would otherwise be
    // taken into the \x04 escape.
    EXPECT_EQ(relayed->data, std::string("\x02\x04" "ann1\x01\x04\x00\x09\x09", 11));
    break;
  }

  ASSERT_TRUE(run(io_, presenter->send_text(end_message())));
  EXPECT_EQ(next_type(*attendee), "ended");
  // The service also gives the attendee its state word before it closes.
  EXPECT_EQ(next_type(*attendee), "state");
  // The close frame is delivered only after the messages sent before it have been read. 1000 is
  // the WebSocket code for a normal closure.
  auto closed = run(io_, attendee->read());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ConnectionEnd::Kind::Closed);
  EXPECT_EQ(closed.error().code, 1000);
  EXPECT_EQ(closed.error().reason, "ended");
}

TEST_F(SocketTest, ACloseFrameIsTheEndWhateverTheTransportDoesAfterIt) {
  using testing::HubCloseEnding;
  // Combines the ways the transport can end with different codes and reasons. The outcome must
  // depend on the close frame alone, so even a connection reset after it is reported as Closed and
  // not as Failed. The last case has a code but no reason.
  struct Case {
    HubCloseEnding ending;
    std::uint16_t code;
    std::string reason;
  } cases[] = {
      {HubCloseEnding::CloseNotify, 1000, "ended"}, {HubCloseEnding::Fin, 1000, "ended"},
      {HubCloseEnding::Reset, 1000, "ended"},       {HubCloseEnding::CloseNotify, 1012, "restart"},
      {HubCloseEnding::Fin, 1012, "restart"},       {HubCloseEnding::Reset, 1012, "restart"},
      {HubCloseEnding::Reset, 1000, ""},
  };
  for (const auto& c : cases) {
    // Names the case in failures below, since the loop's checks share the same source lines.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.ending)) + " " + std::to_string(c.code) + " " + c.reason);
    hub_.set_close_ending(c.ending);
    auto attendee = connect_attendee();
    ASSERT_TRUE(attendee) << attendee.error().chain_text();
    EXPECT_EQ(next_type(*attendee), "welcome");
    EXPECT_EQ(next_type(*attendee), "state");
    hub_.close_with_code("ann1", c.code, c.reason);
    // The welcome and state messages were read above, so this read meets the close frame.
    auto closed = run(io_, attendee->read());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ConnectionEnd::Kind::Closed) << closed.error().error.chain_text();
    EXPECT_EQ(closed.error().code, c.code);
    EXPECT_EQ(closed.error().reason, c.reason);
    EXPECT_EQ(closed.error().error.message(), "The presentation service closed the connection");
  }
}

TEST_F(SocketTest, ASendThatCannotGoOutEndsTheConnection) {
  // The open limit keeps its default; 200 ms for a send keeps the test short.
  auto attendee = connect_attendee(SocketOptions{kOpenLimit, std::chrono::milliseconds(200)});
  ASSERT_TRUE(attendee);
  EXPECT_EQ(next_type(*attendee), "welcome");
  EXPECT_EQ(next_type(*attendee), "state");
  hub_.stall_reading("ann1");
  // The service takes nothing more: once the buffers on the way are full a
  // send waits, and after its time limit the connection is dropped.
  const std::vector<std::uint8_t> block(1 << 20, 7);
  // A default-constructed result counts as success, which lets the loop start.
  common::Result<void> sent;
  // Each block is 1 MiB, far more in total than the buffers between the two ends should hold. The
  // bound of 1000 ends the loop even if no send fails, and the assertion then reports it.
  for (int i = 0; i < 1000 && sent; ++i) sent = run(io_, attendee->send_binary(block));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().chain_text(),
            "Cannot send to the presentation service: A message could not be sent within the time limit");
  // The read reports the timed-out send as its cause, not merely a broken stream, so whoever waits
  // in read() learns why the connection went away.
  auto after = run(io_, attendee->read());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, ConnectionEnd::Kind::Failed);
  EXPECT_EQ(after.error().error.chain_text(),
            "The presentation service connection failed: A message could not be sent within the time limit");
}

TEST_F(SocketTest, RefusalsAreWordedForTheUser) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;
  } cases[] = {
      {403, R"({"error":"You are not invited"})", "You are not invited"},
      {403, "", "The presentation service refused the connection (403 Forbidden)"},
      {426, "<html>upgrade</html>", "The presentation service refused the connection (426 Upgrade Required)"},
  };
  // The double now refuses each opening with the status and body set in the loop. A JSON "error"
  // text is shown as it is; an empty or HTML body falls back to the status and its phrase.
  hub_.set_misbehaviour(testing::HubMisbehaviour::RefuseUpgrade);
  for (const auto& c : cases) {
    hub_.set_refusal(c.status, c.body);
    auto socket = connect_attendee();
    ASSERT_FALSE(socket) << c.body;
    EXPECT_EQ(socket.error().message(), c.error);
  }
  // The service's own refusal of an unknown presentation.
  hub_.set_misbehaviour(testing::HubMisbehaviour::None);
  // The key "K" is not valid either, yet the answer concerns the presentation: the id is judged
  // before the key.
  auto unknown = run(io_, connect_socket(attendee(), "999999999", "attendee", std::string("K"), {}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Presentation not found");
  // An attendee key that is not the canonical base64 text of 32 bytes.
  for (std::string key : {std::string("KEYANN="), std::string(44, 'A'), std::string(42, 'A') + "B=",
                          std::string(43, 'A'), std::string(40, 'A') + "AAA=" + "AAAA"}) {
    auto refused = run(io_, connect_socket(attendee(), id_, "attendee", key, {}));
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().message(), "Invalid attendee key") << key;
  }
  // The same call with a proper key succeeds, so the refusals above were due to the keys.
  EXPECT_TRUE(run(io_, connect_socket(attendee(), id_, "attendee", kAttendeeKey, {})));
}

TEST_F(SocketTest, AServiceThatNeverAnswersFailsWithinTheLimit) {
  hub_.set_misbehaviour(testing::HubMisbehaviour::NeverAnswer);
  // Only the open limit is set, to 300 ms; the send limit keeps its default.
  auto socket = connect_attendee(SocketOptions{std::chrono::milliseconds(300)});
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message(), "The presentation service did not answer");
}

TEST_F(SocketTest, FailuresBeforeAndDuringTheConnection) {
  // A line feed would break the header line, so the value is refused before the request is sent.
  // The message names the header concerned.
  auto bad_header = run(io_, connect_socket(attendee(), id_, "attendee", std::string("line\nfeed"), {}));
  ASSERT_FALSE(bad_header);
  EXPECT_THAT(bad_header.error().message(), HasSubstr("Invalid value for the HTTP header X-Presentation-Key"));
  auto bad_address = run(io_, connect_socket({"ftp://x", "t", "s"}, id_, "attendee", std::nullopt, {}));
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().message(), "Invalid presentation service address");
  auto remote_plain =
      run(io_, connect_socket({"http://hub.example:80", "t", "s"}, id_, "attendee", std::nullopt, {}));
  ASSERT_FALSE(remote_plain);
  EXPECT_EQ(remote_plain.error().message(), "Invalid presentation service address");
  // The three failures above left no trace at the double: they were decided before an opening
  // request reached it.
  EXPECT_TRUE(hub_.records().upgrades.empty());

  auto closed_port = run(io_, connect_socket({"https://127.0.0.1:1", "t", "s"}, id_, "attendee", std::nullopt, {}));
  ASSERT_FALSE(closed_port);
  EXPECT_EQ(closed_port.error().message(), "Cannot connect to the presentation service");
  EXPECT_TRUE(closed_port.error().has_causes());

  testing::TempDir other;
  // Overrides the fixture's CA file with a path where no file exists, so the handshake with the
  // double cannot be completed.
  testing::ScopedEnv untrusted("SSL_CERT_FILE", (other / "missing.pem").string());
  auto no_trust = connect_attendee();
  ASSERT_FALSE(no_trust);
  EXPECT_EQ(no_trust.error().message(), "Cannot connect to the presentation service");
}

TEST_F(SocketTest, IncomingMessagesAreLimitedToFourMebibytes) {
  auto attendee = connect_attendee();
  ASSERT_TRUE(attendee);
  EXPECT_EQ(next_type(*attendee), "welcome");
  EXPECT_EQ(next_type(*attendee), "state");  // waiting to be admitted
  // The limit is inclusive: 4194304 bytes arrive whole, and one byte more ends the connection.
  hub_.send_to("ann1", false, std::string(kMaxIncomingMessage, 'a'));
  auto exact = run(io_, attendee->read());
  ASSERT_TRUE(exact) << exact.error().error.chain_text();
  EXPECT_EQ(exact->data.size(), kMaxIncomingMessage);

  hub_.send_to("ann1", true, std::string(kMaxIncomingMessage + 1, 'b'));
  auto over = run(io_, attendee->read());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ConnectionEnd::Kind::Failed);
  // The connection is given up after the oversized message, not kept open for the next one. The
  // double notices this in its own time, hence the wait.
  EXPECT_TRUE(hub_.wait_for([](const testing::HubRecords& r) { return r.connections_ended == 1; }));
}

TEST_F(SocketTest, AConnectionDroppedMidStreamEndsTheRead) {
  auto attendee = connect_attendee();
  ASSERT_TRUE(attendee);
  EXPECT_EQ(next_type(*attendee), "welcome");
  EXPECT_EQ(next_type(*attendee), "state");  // waiting to be admitted
  hub_.drop("ann1");
  auto message = run(io_, attendee->read());
  ASSERT_FALSE(message);
  // Without a close frame the end is Lost. The message text is the same as for a failed read, so
  // callers must tell the two apart by `kind`.
  EXPECT_EQ(message.error().kind, ConnectionEnd::Kind::Lost);
  EXPECT_EQ(message.error().error.message(), "The presentation service connection failed");
}

class PlainSocketTest : public SocketTest {
protected:
  PlainSocketTest() : SocketTest(HubDouble::Transport::Http) {}
};

TEST_F(PlainSocketTest, ALoopbackHttpBaseOpensAPlainWebSocket) {
  auto attendee = connect_attendee();
  ASSERT_TRUE(attendee) << attendee.error().chain_text();
  EXPECT_EQ(next_type(*attendee), "welcome");
  // After close() returns, the double may still be finishing its side, so the end of the
  // connection is waited for instead of checked at once.
  run(io_, attendee->close());
  EXPECT_TRUE(hub_.wait_for([](const testing::HubRecords& r) { return r.connections_ended == 1; }));
}

}  // namespace
}  // namespace telvo::presentation::hub_client
