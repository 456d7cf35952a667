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

TEST_F(DirectAcceptorTest, NineCandidatesAtOnceEightAreVerifiedAndTheNinthWaitsForASlot) {
  start();
  // Nine TLS handshakes started together; each holds its connection open
  // after the handshake without sending a proof.
  std::vector<std::unique_ptr<tls::TlsStream<tcp::socket>>> streams(9);
  std::vector<std::future<bool>> done;
  auto handshake = [&](int i) -> asio::awaitable<bool> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(direct_address, asio::use_awaitable);
    auto s = co_await tls::connect(*host.client, std::move(socket));
    if (!s) co_return false;
    streams[i] = std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*s));
    co_return true;
  };
  for (int i = 0; i < 9; ++i) done.push_back(asio::co_spawn(io.io(), handshake(i), asio::use_future));
  auto ready = [&] {
    int n = 0;
    for (auto& f : done) n += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ready() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(ready(), 8);
  // The ninth is not taken while eight verifications run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(ready(), 8);
  int waiting = -1;
  for (int i = 0; i < 9; ++i) {
    if (done[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) waiting = i;
  }
  ASSERT_GE(waiting, 0);
  // One of the eight gives a wrong proof; its slot goes to the ninth.
  const int loser = waiting == 0 ? 1 : 0;
  ASSERT_TRUE(done[loser].get());
  asio::write(*streams[loser], asio::buffer(std::string(64, 'f')));
  ASSERT_EQ(done[waiting].wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(done[waiting].get());
  // And the ninth, with the right proof and commit, becomes the route.
  asio::write(*streams[waiting], asio::buffer(kProof));
  char answer = 0;
  asio::read(*streams[waiting], asio::buffer(&answer, 1));
  EXPECT_EQ(answer, kProofAccepted);
  asio::write(*streams[waiting], asio::buffer(std::string("c9")));
  tcp::socket session = session_listener->accept();
  EXPECT_EQ(read_exactly(session, 1), "9");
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

}  // namespace
}  // namespace telvo::direct
