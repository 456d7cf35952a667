// The real `telvo_cli host` under hostile and heavy use: what bad input,
// parallel wrong passwords and descriptor exhaustion cost it, and whether its
// memory comes back after sessions end. Memory is read from /proc (VmHWM,
// the peak; VmRSS, the current figure).
#include "client_cli/host/tests/support/host_support.h"
#include "proto/session.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;
using telvo::testing::ChildProcess;
using telvo::testing::free_loopback_port;
using telvo::testing::wait_listening;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS").
std::uint64_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream in(line.substr(field.size() + 1));
      std::uint64_t kib = 0;
      in >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// A frame whose body is exactly 64 MiB: a SessionMessage holding one
// VideoPacket of empty rectangles ("3A 00" repeated).
std::vector<std::uint8_t> empty_rectangles_frame() {
  const std::size_t body = 64 * kMiB;
  const std::size_t packet = body - 2 - 4;  // key of field 17 and a 4-byte length
  std::vector<std::uint8_t> frame(4 + body);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(body >> (24 - 8 * i));
  std::size_t at = 4;
  frame[at++] = 0x8A;
  frame[at++] = 0x01;
  frame[at++] = static_cast<std::uint8_t>(0x80 | (packet & 0x7F));
  frame[at++] = static_cast<std::uint8_t>(0x80 | ((packet >> 7) & 0x7F));
  frame[at++] = static_cast<std::uint8_t>(0x80 | ((packet >> 14) & 0x7F));
  frame[at++] = static_cast<std::uint8_t>(packet >> 21);
  for (; at < frame.size(); at += 2) {
    frame[at] = 0x3A;
    frame[at + 1] = 0x00;
  }
  return frame;
}

std::vector<std::uint8_t> frame_of(const SessionMessage& message) {
  proto::Bytes body;
  EXPECT_TRUE(proto::encode(message, body));
  std::vector<std::uint8_t> frame(4 + body.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(body.size() >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return frame;
}

// A plain connection from `source` (a loopback address) to the Host.
class RawPeer {
public:
  RawPeer(const std::string& source, std::uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    socket_.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }

  std::optional<SessionMessage> read() {
    std::array<std::uint8_t, 4> header{};
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(header), ec);
    if (ec) return std::nullopt;
    const std::size_t length = std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 |
                               std::size_t(header[2]) << 8 | header[3];
    std::vector<std::uint8_t> body(length);
    asio::read(socket_, asio::buffer(body), ec);
    if (ec) return std::nullopt;
    auto message = proto::decode_session_message(body);
    if (!message) return std::nullopt;
    return std::move(*message);
  }
  bool write(const std::vector<std::uint8_t>& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  std::optional<AuthResult> authenticate(const std::string& password) {
    auto challenge = read();
    if (!challenge || !challenge->has_auth_challenge()) return std::nullopt;
    AuthResponse response;
    response.set_auth_tag(password);
    if (!write(frame_of(proto::new_session_message(std::move(response))))) return std::nullopt;
    auto verdict = read();
    if (!verdict || !verdict->has_auth_result()) return std::nullopt;
    return verdict->auth_result();
  }

private:
  asio::io_context io_;
  tcp::socket socket_;
  bool connected_ = false;
};

struct HostProcess {
  telvo::testing::TempDir dir;
  std::uint16_t port = free_loopback_port();
  std::unique_ptr<ChildProcess> child;

  explicit HostProcess(std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    for (const std::string& arg : {std::string(TELVO_CLI_PATH), std::string("--data-dir"), (dir / "data").string(),
                                   std::string("host"), std::string("--synthetic"), std::string("--password"),
                                   std::string("pw"), std::string("--bind"),
                                   "127.0.0.1:" + std::to_string(port)}) {
      argv.push_back(arg);
    }
    telvo::testing::ChildOptions options;
    options.stdout_path = (dir / "host.log").string();
    options.stderr_to_stdout = true;
    options.environment = {"NO_COLOR=1"};
    child = std::make_unique<ChildProcess>(argv, options);
  }
  std::string log() const { return telvo::testing::read_file(dir / "host.log"); }
  std::size_t count(const std::string& text) const {
    const std::string all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Polls the log until `text` appears `times` times (20 s at most).
  bool wait_count(const std::string& text, std::size_t times) const {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST(HostMemory, BadInputFromManyPeersLeavesThePeakLowAndOthersServed) {
  HostProcess host;
  ASSERT_TRUE(wait_listening(host.port, *host.child));
  const auto frame = empty_rectangles_frame();

  TestController good(host.port);
  ASSERT_TRUE(good.authenticate("pw").authenticated());
  std::atomic<bool> attacking{true};
  std::atomic<int> frames_meanwhile{0};
  std::thread viewer([&] {
    while (attacking) {
      if (!good.read_until(SessionMessage::kVideoPacket)) return;
      ++frames_meanwhile;
    }
  });

  std::vector<std::thread> attackers;
  for (int i = 0; i < 8; ++i) {
    attackers.emplace_back([&, i] {
      RawPeer peer("127.0.0." + std::to_string(10 + i), host.port);
      if (!peer.connected() || !peer.read()) return;
      // In place of the answer: the whole frame, or as much as the Host takes.
      (void)peer.write(frame);
      (void)peer.read();
    });
  }
  bool authenticated_attack = false;
  attackers.emplace_back([&] {
    RawPeer peer("127.0.0.3", host.port);
    auto verdict = peer.authenticate("pw");
    if (!verdict || !verdict->authenticated()) return;
    if (!peer.write(frame)) return;
    // The packet is dropped and the session goes on streaming.
    for (int i = 0; i < 5; ++i) {
      auto next = peer.read();
      if (!next) return;
      if (next->has_video_packet()) authenticated_attack = true;
    }
  });
  for (auto& t : attackers) t.join();
  attacking = false;
  viewer.join();

  EXPECT_TRUE(authenticated_attack);
  EXPECT_GT(frames_meanwhile.load(), 0);
  const auto peak = status_bytes(host.child->pid(), "VmHWM");
  EXPECT_GT(peak, 0u);
  std::cout << "peak RSS under bad input " << peak / kMiB << " MiB\n";
  EXPECT_LT(peak, 256 * kMiB) << "peak " << peak / kMiB << " MiB";
  TestController next(host.port);
  EXPECT_TRUE(next.authenticate("pw").authenticated());
  EXPECT_TRUE(host.child->running());
}

TEST(HostMemory, ParallelWrongPasswordsFromManyAddressesKeepThePeakLow) {
  HostProcess host;
  ASSERT_TRUE(wait_listening(host.port, *host.child));
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 200; ++i) {
    guessers.emplace_back([&, i] {
      RawPeer peer("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250), host.port);
      if (!peer.connected()) return;
      auto verdict = peer.authenticate("wrong " + std::to_string(i));
      if (verdict && !verdict->authenticated()) ++refused;
    });
  }
  for (auto& t : guessers) t.join();
  EXPECT_GT(refused.load(), 0);
  const auto peak = status_bytes(host.child->pid(), "VmHWM");
  std::cout << "peak RSS after " << refused << " wrong passwords " << peak / kMiB << " MiB\n";
  EXPECT_LT(peak, 256 * kMiB) << "peak " << peak / kMiB << " MiB after " << refused << " refusals";
  TestController next(host.port);
  EXPECT_TRUE(next.authenticate("pw").authenticated());
}

TEST(HostMemory, IdleMemoryComesBackAfterSessions) {
  HostProcess host;
  ASSERT_TRUE(wait_listening(host.port, *host.child));
  const std::string concluded = "Host session with 127.0.0.1 concluded";
  std::uint64_t first_idle = 0;
  for (std::size_t session = 1; session <= 12; ++session) {
    {
      TestController controller(host.port);
      ASSERT_TRUE(controller.authenticate("pw").authenticated());
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
      controller.write(control(proto::ControlCommand::DisconnectSession));
      while (controller.read()) {
      }
    }
    ASSERT_TRUE(host.wait_count(concluded, session));
    if (session == 1) first_idle = status_bytes(host.child->pid(), "VmRSS");
  }
  const auto last_idle = status_bytes(host.child->pid(), "VmRSS");
  std::cout << "idle RSS " << first_idle / kMiB << " MiB after one session, " << last_idle / kMiB
            << " MiB after twelve\n";
  EXPECT_LE(last_idle, first_idle + first_idle / 10)
      << "idle " << first_idle / kMiB << " MiB after one session, " << last_idle / kMiB << " MiB after twelve";
}

class HostDescriptors : public ::testing::TestWithParam<const char*> {};

// 256 descriptors: the bound on waiting connections refuses most of the 300;
// 48: accepting runs out of descriptors while the waiting ones hold theirs.
TEST_P(HostDescriptors, RunningOutKeepsTheLiveSession) {
  HostProcess host({"/usr/bin/prlimit", std::string("--nofile=") + GetParam()});
  ASSERT_TRUE(wait_listening(host.port, *host.child));
  TestController live(host.port);
  ASSERT_TRUE(live.authenticate("pw").authenticated());
  ASSERT_TRUE(live.read_until(SessionMessage::kVideoPacket));
  {
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawPeer>("127.0.0.1", host.port));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(live.read_until(SessionMessage::kVideoPacket)) << i;
  }
  EXPECT_TRUE(host.child->running());
  // The idle ones are gone; the next Controller is served once the Host has
  // noticed.
  bool served = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !served && std::chrono::steady_clock::now() < deadline;) {
    RawPeer next("127.0.0.1", host.port);
    auto verdict = next.authenticate("pw");
    served = verdict && verdict->authenticated();
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
  ASSERT_TRUE(live.read_until(SessionMessage::kVideoPacket));
  if (std::string(GetParam()) == "48:48") {
    EXPECT_NE(host.log().find("Cannot accept a connection: Too many open files"), std::string::npos) << host.log();
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, HostDescriptors, ::testing::Values("256:256", "48:48"),
                         [](const auto& info) { return std::string("nofile_") + std::to_string(info.index); });

}  // namespace
}  // namespace telvo::lib::testing
