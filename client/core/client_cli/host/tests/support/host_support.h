// A Host run inside the test process and a minimal Controller that speaks
// the session protocol to it, for the Host session tests.
#pragma once

#include "client_cli/host/environment.h"
#include "client_cli/host/options.h"
#include "proto/control_command.h"
#include "transport/tls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace telvo::lib::testing {

namespace asio = boost::asio;

// Host-service client of a test: flags and answers set by the test.
class FakeHostService final : public HostServicePort {
public:
  bool is_enrolled = false;
  bool sas = false;
  std::atomic<bool> agent_active{false};
  std::uint8_t status = 0;
  std::optional<std::string> start_error;
  std::atomic<int> start_calls{0};
  std::atomic<int> released{0};
  // Every blocking request throws, as a broken service client would.
  std::atomic<bool> requests_throw{false};

  bool enrolled() const override { return is_enrolled; }
  bool sas_allowed() const override { return sas; }
  bool is_agent_active() const override { return agent_active; }
  std::uint8_t query_status() override {
    fail_if_broken();
    return status;
  }
  common::Result<void> start_signin() override {
    fail_if_broken();
    ++start_calls;
    if (start_error) return common::fail(*start_error);
    agent_active = true;
    return {};
  }
  common::Result<capture::CapturedFrame> capture_signin_frame() override {
    return common::fail("Sign-in agent is inactive");
  }
  void release_signin() override { agent_active = false; }
  common::Result<void> send_signin_input(const InputEvent&) override { return {}; }
  common::Result<void> send_secure_attention() override {
    fail_if_broken();
    return {};
  }
  common::Result<std::uint8_t> transfer_console(std::uint8_t) override {
    fail_if_broken();
    return std::uint8_t{2};
  }
  void release_and_lock() override { ++released; }

private:
  void fail_if_broken() const {
    if (requests_throw) throw std::runtime_error("service client broke");
  }
};

// Input of a test: the events that reached it and the releases.
struct InputLog {
  std::mutex mutex;
  std::vector<InputEvent> injected;
  int releases = 0;
  std::vector<InputEvent> events() {
    std::lock_guard lock(mutex);
    return injected;
  }
};

struct FakeWorld {
  std::shared_ptr<FakeHostService> service = std::make_shared<FakeHostService>();
  std::shared_ptr<InputLog> input = std::make_shared<InputLog>();
  std::optional<std::string> sas_error = "Ctrl+Alt+Del is not allowed here";
  std::atomic<int> service_spawns{0};
  std::atomic<bool> last_enabled{false};
};

// The default environment with the service, input, Ctrl+Alt+Del policy,
// display wake and show desktop replaced by the world's fakes.
std::shared_ptr<const HostEnvironment> fake_environment(
    std::shared_ptr<FakeWorld> world, std::chrono::milliseconds auth_limit = std::chrono::milliseconds(20000));

// An io_context on two threads running one lib::run_host.
class HostRun {
public:
  struct Config {
    std::optional<std::string> password = std::nullopt;
    bool tls = false;
    bool synthetic = true;
    HostPolicy policy = {};
    std::string bind = "127.0.0.1";
  };
  HostRun(Config config, std::shared_ptr<const HostEnvironment> environment);
  ~HostRun();

  std::uint16_t port() const { return port_; }
  const std::vector<std::uint8_t>& certificate() const { return cert_der_; }
  // The error run_host ended with, once it ended (waits up to `timeout`).
  std::optional<common::Error> ended(std::chrono::milliseconds timeout);
  asio::io_context& io() { return io_; }

private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::promise<common::Error> result_;
  std::shared_future<common::Error> ended_;
  asio::cancellation_signal stop_;
  std::uint16_t port_ = 0;
  std::vector<std::uint8_t> cert_der_;
};

// A Controller connection driven from the test thread; every call blocks.
class TestController {
public:
  // Plain TCP, or TLS pinned to `cert_der` when it is not empty; with a
  // fixed kernel receive buffer of `receive_buffer` bytes when not 0.
  TestController(std::uint16_t port, const std::vector<std::uint8_t>& cert_der = {}, int receive_buffer = 0);
  ~TestController();

  // The next message, or the transport error's text (5 s at most).
  std::expected<SessionMessage, std::string> read();
  void write(const SessionMessage& message);
  // Reads until a message of `payload` arrives (skipping others).
  std::expected<SessionMessage, std::string> read_until(SessionMessage::PayloadCase payload);

  // Answers the challenge with `password` and returns the verdict.
  AuthResult authenticate(const std::string& password);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the first three video packets (a 1280x720 key frame with id 1, then
// deltas) and checks that they decode to the synthetic pattern.
void expect_synthetic_stream(TestController& controller);

SessionMessage control(proto::ControlCommand command);
SessionMessage key_event(std::uint32_t code, int state);
SessionMessage mouse_move(float x, float y);

}  // namespace telvo::lib::testing
