// The Host's direct acceptor on loopback: what each candidate gets for its
// proof, the limits on candidates, and the race with the first listener.
#include "client_cli/routes/acceptor.h"
#include "client_cli/routes/tests/support/route_peers.h"
#include "runtime/relay/loopback.h"

#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <future>

namespace telvo::direct {
namespace {

using relay::testing::read_exactly;
using relay::testing::read_to_end;
using testing::HostIdentity;
using testing::IoThread;
using testing::kProof;
using testing::Seen;
using testing::try_candidate;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(ProofCompare, EqualOnlyForTheSameSixtyFourBytes) {
  std::array<char, kProofBytes> received{};
  std::copy(kProof.begin(), kProof.end(), received.begin());
  std::string last_differs = kProof;
  last_differs.back() = 'e';
  const std::vector<std::pair<std::string, bool>> cases = {
      {kProof, true},
      {upper(kProof), false},
      {last_differs, false},
      {kProof.substr(0, 63), false},
      {kProof + "0", false},
      {"", false},
  };
  for (const auto& [expected, equal] : cases) {
    EXPECT_EQ(proof_matches(received, expected), equal) << expected;
  }
}

class DirectAcceptorTest : public ::testing::Test {
protected:
  void start(AcceptorLimits limits = {}) {
    auto ex = io.io().get_executor();
    auto direct = relay::bind_loopback_listener(ex);
    auto first = relay::bind_loopback_listener(ex);
    auto session = relay::bind_loopback_listener(ex);
    ASSERT_TRUE(direct && first && session);
    direct_address = direct->local_endpoint();
    first_address = first->local_endpoint();
    session_listener.emplace(std::move(*session));
    auto strand = asio::make_strand(io.io());
    auto own = relay::bind_loopback_socket(strand);
    ASSERT_TRUE(own);
    session_port = own->port;
    DirectAcceptorInputs inputs{std::move(*direct), std::move(*first), kProof, host.server,
                                session_listener->local_endpoint(), limits, std::move(*own)};
    acceptor = spawn_direct_acceptor(strand, std::move(inputs));
  }
  ~DirectAcceptorTest() override { acceptor.abort(); }

  Seen candidate(std::string proof, std::optional<char> commit = std::nullopt, std::string payload = {},
                 std::shared_ptr<std::optional<tls::TlsStream<tcp::socket>>> keep = nullptr) {
    return io.run(try_candidate(direct_address, host.client, std::move(proof), commit, std::move(payload), keep));
  }

  IoThread io;
  HostIdentity host;
  tcp::endpoint direct_address;
  tcp::endpoint first_address;
  std::optional<tcp::acceptor> session_listener;
  std::uint16_t session_port = 0;
  relay::AbortHandle acceptor;
};

TEST_F(DirectAcceptorTest, WrongProofsGetNoAnswerAndTheAcceptorKeepsWaitingForTheRightOne) {
  AcceptorLimits limits;
  limits.candidate = std::chrono::milliseconds(300);
  start(limits);

  struct Case {
    const char* name;
    std::string proof;
  };
  const std::vector<Case> cases = {
      {"proof in other letter case", upper(kProof)},
      {"63 bytes, then waiting", kProof.substr(0, 63)},
      {"another proof", std::string(64, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = candidate(c.proof);
    EXPECT_TRUE(seen.tls);
    EXPECT_FALSE(seen.answer.has_value());
    EXPECT_TRUE(seen.closed);
  }
  // A client that never starts TLS is dropped at the candidate limit.
  tcp::socket silent(io.io());
  silent.connect(direct_address);
  EXPECT_EQ(read_to_end(silent), "");

  // The right proof still gets its answer and, committed, becomes the route.
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  const Seen seen = candidate(kProof, kCommit, "session bytes", keep);
  ASSERT_EQ(seen.answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(session.remote_endpoint().port(), session_port);  // the acceptor's own socket
  EXPECT_EQ(read_exactly(session, 13), "session bytes");
  asio::write(session, asio::buffer(std::string("from the Host")));
  std::string back(13, '\0');
  asio::read(**keep, asio::buffer(back));
  EXPECT_EQ(back, "from the Host");
}

TEST_F(DirectAcceptorTest, RightProofWithAnotherCommitByteIsDropped) {
  start();
  const Seen wrong_commit = candidate(kProof, 'x');
  EXPECT_EQ(wrong_commit.answer, kProofAccepted);
  EXPECT_TRUE(wrong_commit.closed);
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  EXPECT_EQ(candidate(kProof, kCommit, "ok", keep).answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 2), "ok");
}

TEST_F(DirectAcceptorTest, EightCandidatesPastTheirHandshakeHoldTheSlotsAndTheNinthWaitsForOne) {
  AcceptorLimits limits;
  limits.candidate = std::chrono::minutes(10);
  start(limits);
  auto handshake = [&]() -> asio::awaitable<std::unique_ptr<tls::TlsStream<tcp::socket>>> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(direct_address, asio::use_awaitable);
    auto s = co_await tls::connect(*host.client, std::move(socket));
    if (!s) co_return nullptr;
    co_return std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*s));
  };
  // Eight candidates past their TLS handshake, each holding its slot
  // without sending a proof.
  std::vector<std::unique_ptr<tls::TlsStream<tcp::socket>>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(io.run(handshake()));
    ASSERT_TRUE(holders.back()) << i;
  }
  // The ninth gets its handshake (that needs no slot), but its proof is not
  // read while the eight hold every slot.
  auto ninth = io.run(handshake());
  ASSERT_TRUE(ninth);
  asio::write(*ninth, asio::buffer(kProof));
  auto answer = std::async(std::launch::async, [&] {
    char byte = 0;
    boost::system::error_code ec;
    asio::read(*ninth, asio::buffer(&byte, 1), ec);
    return ec ? '\0' : byte;
  });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // One of the eight gives a wrong proof; its slot goes to the ninth.
  asio::write(*holders[3], asio::buffer(std::string(64, 'f')));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), kProofAccepted);
  asio::write(*ninth, asio::buffer(std::string("c9")));
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 1), "9");
}

TEST_F(DirectAcceptorTest, IdleConnectionsThatNeverStartTlsDoNotHoldOffTheRightProof) {
  AcceptorLimits limits;
  limits.candidate = std::chrono::hours(1);  // a slot held by an idle peer would stay held
  limits.handshake = std::chrono::milliseconds(200);
  start(limits);
  // Eight idle connections from another address of this machine: four wait
  // in their handshake, the rest are closed at once (four per source).
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 8; ++i) {
    tcp::socket s(io.io());
    s.open(tcp::v4());
    s.bind(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    s.connect(direct_address);
    idle.push_back(std::move(s));
  }
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  auto right = asio::co_spawn(io.io(), try_candidate(direct_address, host.client, kProof, kCommit, "now", keep),
                              asio::use_future);
  ASSERT_EQ(right.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(right.get().answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 3), "now");
  // Every idle connection was closed: at accept, or at the handshake limit.
  for (auto& s : idle) EXPECT_EQ(read_to_end(s), "");
}

TEST_F(DirectAcceptorTest, FirstByteOnTheFirstListenerWinsWhileACandidateIsBeingVerified) {
  start();
  // A candidate in the middle of its verification (TLS done, no proof yet).
  std::unique_ptr<tls::TlsStream<tcp::socket>> pending;
  auto begin = [&]() -> asio::awaitable<bool> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(direct_address, asio::use_awaitable);
    auto s = co_await tls::connect(*host.client, std::move(socket));
    if (!s) co_return false;
    pending = std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*s));
    co_return true;
  };
  ASSERT_TRUE(io.run(begin()));

  tcp::socket relay_side(io.io());
  relay_side.connect(first_address);
  asio::write(relay_side, asio::buffer(std::string("Relayed stream")));
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 14), "Relayed stream");
  // The verification was aborted: its connection is gone.
  char byte = 0;
  boost::system::error_code ec;
  asio::read(*pending, asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

TEST_F(DirectAcceptorTest, CommittedCandidateWinsOverAFirstListenerConnectionWaitingForItsByte) {
  start();
  tcp::socket relay_side(io.io());
  relay_side.connect(first_address);
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  EXPECT_EQ(candidate(kProof, kCommit, "direct", keep).answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 6), "direct");
  EXPECT_EQ(read_to_end(relay_side), "");  // the waiting connection was closed
}

TEST_F(DirectAcceptorTest, FirstListenerConnectionEndingBeforeItsByteLeavesTheRaceToTheCandidates) {
  start();
  {
    tcp::socket relay_side(io.io());
    relay_side.connect(first_address);
    relay_side.shutdown(tcp::socket::shutdown_both);
  }
  // The first listener is not accepted on again: a second connection to it
  // is never carried.
  tcp::socket second(io.io());
  second.connect(first_address);
  asio::write(second, asio::buffer(std::string("X")));
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  EXPECT_EQ(candidate(kProof, kCommit, "direct", keep).answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 6), "direct");
}

TEST_F(DirectAcceptorTest, WithoutARouteInTimeTheAcceptorEndsAndTheDirectPortRefuses) {
  AcceptorLimits limits;
  limits.route = std::chrono::milliseconds(300);
  start(limits);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!acceptor.finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(acceptor.finished());
  tcp::socket late(io.io());
  boost::system::error_code ec;
  late.connect(direct_address, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(DirectAcceptorTest, AfterTheAcceptLimitOfFailedCandidatesNoMoreAreTaken) {
  AcceptorLimits limits;
  limits.accepts = 3;  // the same rule as 32, with fewer connections
  start(limits);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(candidate(std::string(64, 'b')).answer.has_value());
  // The fourth reaches the listener's backlog but is never answered; the
  // first listener can still deliver.
  tcp::socket fourth(io.io());
  fourth.connect(direct_address);
  tcp::socket relay_side(io.io());
  relay_side.connect(first_address);
  asio::write(relay_side, asio::buffer(std::string("R")));
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 1), "R");
  EXPECT_EQ(read_to_end(fourth), "");  // closed with the acceptor's listeners
}

// A verification that ends in the same turn as the next accept: the
// acceptor's thread is held while a candidate's wrong proof and a new
// connection both arrive, so both operations complete before the candidate
// loop runs again. Neither result may be lost: the new connection gets its
// TLS handshake and the finished verification frees its slot, turn after
// turn.
TEST_F(DirectAcceptorTest, AVerificationEndingInTheSameTurnAsAnAcceptLosesNeither) {
  AcceptorLimits limits;
  limits.accepts = 100;
  limits.verifying = 3;
  limits.candidate = std::chrono::hours(1);
  start(limits);
  IoThread clients;
  auto tls_client = [&](tcp::socket socket) {
    auto future = asio::co_spawn(
        clients.io(),
        [&, s = std::move(socket)]() mutable -> asio::awaitable<std::unique_ptr<tls::TlsStream<tcp::socket>>> {
          auto stream = co_await tls::connect(*host.client, std::move(s));
          if (!stream) co_return nullptr;
          co_return std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*stream));
        },
        asio::use_future);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::unique_ptr<tls::TlsStream<tcp::socket>>();
    return future.get();
  };
  tcp::socket first(clients.io());
  first.connect(direct_address);
  auto holder = tls_client(std::move(first));
  ASSERT_TRUE(holder);
  for (int turn = 0; turn < 12; ++turn) {
    SCOPED_TRACE(turn);
    std::promise<void> entered;
    std::promise<void> release;
    asio::post(io.io(), [&] {
      entered.set_value();
      release.get_future().wait();
    });
    entered.get_future().wait();
    asio::write(*holder, asio::buffer(std::string(64, 'w')));
    tcp::socket next(clients.io());
    next.connect(direct_address);
    tcp::socket other(clients.io());
    other.connect(direct_address);
    release.set_value();
    auto next_stream = tls_client(std::move(next));
    auto other_stream = tls_client(std::move(other));
    ASSERT_TRUE(next_stream && other_stream) << "a connection accepted in that turn was lost or never taken";
    asio::write(*other_stream, asio::buffer(std::string(64, 'x')));
    char byte = 0;
    boost::system::error_code ec;
    asio::read(*other_stream, asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);  // closed without an answer
    holder = std::move(next_stream);
  }
  asio::write(*holder, asio::buffer(kProof));
  char answer = 0;
  asio::read(*holder, asio::buffer(&answer, 1));
  EXPECT_EQ(answer, kProofAccepted);
}

// Wrong proofs finishing while new candidates are being accepted: every
// finished verification frees its slot and no accepted connection is lost,
// so after hundreds of them the right proof still gets its answer.
TEST_F(DirectAcceptorTest, ManyWrongProofsFinishingWhileOthersAreAcceptedLoseNoSlot) {
  AcceptorLimits limits;
  limits.accepts = 1000;
  limits.verifying = 2;
  limits.handshaking_per_source = 1000;
  limits.handshaking = 1000;
  start(limits);
  constexpr int kWrong = 400;
  std::vector<std::future<Seen>> wrong;
  for (int i = 0; i < kWrong; ++i) {
    wrong.push_back(asio::co_spawn(io.io(), try_candidate(direct_address, host.client, std::string(64, 'w')),
                                   asio::use_future));
  }
  for (auto& f : wrong) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(f.get().answer.has_value());
  }
  auto keep = std::make_shared<std::optional<tls::TlsStream<tcp::socket>>>();
  auto right = asio::co_spawn(io.io(), try_candidate(direct_address, host.client, kProof, kCommit, "late", keep),
                              asio::use_future);
  ASSERT_EQ(right.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(right.get().answer, kProofAccepted);
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 4), "late");
}

}  // namespace
}  // namespace telvo::direct
