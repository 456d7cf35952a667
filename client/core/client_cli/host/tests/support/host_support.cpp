#include "client_cli/host/tests/support/host_support.h"

#include "capture/synthetic.h"
#include "codec/decoder.h"

#include <gtest/gtest.h>
#include "client_cli/host/deadline.h"
#include "proto/session.h"
#include "transport/framed.h"
#include "transport/tls_stream.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>

namespace telvo::lib::testing {
namespace {

using tcp = asio::ip::tcp;

class RecordedInput final : public InputPort {
public:
  explicit RecordedInput(std::shared_ptr<InputLog> log) : log_(std::move(log)) {}
  void set_display_size(std::uint64_t, std::uint64_t) override {}
  common::Result<void> inject(const InputEvent& event) override {
    std::lock_guard lock(log_->mutex);
    log_->injected.push_back(event);
    return {};
  }
  void release_all_held() override {
    std::lock_guard lock(log_->mutex);
    ++log_->releases;
  }

private:
  std::shared_ptr<InputLog> log_;
};

}  // namespace

std::shared_ptr<const HostEnvironment> fake_environment(std::shared_ptr<FakeWorld> world,
                                                       std::chrono::milliseconds auth_limit) {
  auto env = default_host_environment();
  env.host_service = [world](bool enabled) -> common::Result<std::shared_ptr<HostServicePort>> {
    ++world->service_spawns;
    world->last_enabled = enabled;
    if (!enabled) {
      auto off = std::make_shared<FakeHostService>();
      return off;
    }
    return world->service;
  };
  env.sas_policy = [world]() -> common::Result<void> {
    if (world->sas_error) return common::fail(*world->sas_error);
    return {};
  };
  env.send_local_sas = env.sas_policy;
  env.wake_display = [](bool) -> common::Result<std::optional<DisplayWakeGuard>> { return std::nullopt; };
  env.show_desktop = []() -> common::Result<void> { return {}; };
  env.input = [world](bool, std::uint64_t, std::uint64_t) -> std::unique_ptr<InputPort> {
    return std::make_unique<RecordedInput>(world->input);
  };
  // The "real desktop" of a test is the synthetic pattern too.
  env.picture_source = [](bool, std::uint64_t width, std::uint64_t height)
      -> common::Result<std::unique_ptr<capture::ScreenCapturer>> {
    return std::make_unique<capture::SyntheticCapturer>(width, height);
  };
  env.default_desktop_usable = [] { return true; };
  env.client_log = [](std::string_view) {};
  env.auth_response_limit = auth_limit;
  return std::make_shared<const HostEnvironment>(std::move(env));
}

HostRun::HostRun(Config config, std::shared_ptr<const HostEnvironment> environment) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address(config.bind), 0));
  port_ = acceptor.local_endpoint().port();
  tls::ServerConfigPtr server;
  if (config.tls) {
    auto identity = tls::generate_identity();
    if (!identity) throw std::runtime_error(identity.error().display());
    cert_der_ = identity->cert_der;
    auto built = tls::server_config(*identity);
    if (!built) throw std::runtime_error(built.error().message());
    server = *built;
  }
  HostOptions options{.listener = std::move(acceptor),
                      .file_transfer = files::default_transfer_config(),
                      .password = config.password,
                      .width = 1280,
                      .height = 720,
                      .tls = server,
                      .synthetic = config.synthetic,
                      .policy = config.policy,
                      .environment = std::move(environment)};
  ended_ = result_.get_future().share();
  asio::co_spawn(io_, run_host(std::move(options)),
                 asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr e, common::Error error) {
                   if (e) error = common::Error("run_host threw");
                   result_.set_value(std::move(error));
                 }));
  work_.emplace(io_.get_executor());
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

HostRun::~HostRun() {
  asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
  ended_.wait_for(std::chrono::seconds(5));
  // The end of the run closed every connection; the threads return once the
  // sessions (and their capture workers) have wound down.
  work_.reset();
  for (auto& t : threads_) t.join();
}

std::optional<common::Error> HostRun::ended(std::chrono::milliseconds timeout) {
  if (ended_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return ended_.get();
}

struct TestController::Impl {
  asio::io_context io;
  std::shared_ptr<tcp::socket> socket;
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  tls::ClientConfigPtr client;
  proto::Bytes buffer;

  template <typename T>
  T run(asio::awaitable<T> operation) {
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  }
};

TestController::TestController(std::uint16_t port, const std::vector<std::uint8_t>& cert_der, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
  impl_->socket = std::make_shared<tcp::socket>(impl_->io);
  if (receive_buffer > 0) {
    // Before the connection, when the window is agreed.
    impl_->socket->open(tcp::v4());
    impl_->socket->set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  }
  impl_->socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  if (!cert_der.empty()) {
    auto client = tls::pinned_client_config(cert_der);
    if (!client) throw std::runtime_error(client.error().message());
    impl_->client = *client;
    impl_->tls.emplace(*impl_->socket, tls::native_context(*impl_->client));
    if (auto ec = tls::prepare_client(impl_->tls->native_handle())) throw std::runtime_error(ec.message());
    auto* stream = &*impl_->tls;
    auto ec = impl_->run([stream]() -> asio::awaitable<boost::system::error_code> {
      auto [e] = co_await stream->async_handshake(asio::ssl::stream_base::client,
                                                  asio::as_tuple(asio::use_awaitable));
      co_return e;
    }());
    if (ec) throw std::runtime_error("TLS handshake failed: " + ec.message());
  }
}

TestController::~TestController() = default;

std::expected<SessionMessage, std::string> TestController::read() {
  auto* impl = impl_.get();
  return impl->run([impl]() -> asio::awaitable<std::expected<SessionMessage, std::string>> {
    auto socket = impl->socket;
    auto close = [socket] {
      boost::system::error_code ignored;
      socket->close(ignored);
    };
    auto read = [impl]() -> asio::awaitable<std::expected<SessionMessage, framed::TransportError>> {
      if (impl->tls) co_return co_await framed::read_message(*impl->tls);
      co_return co_await framed::read_message(*impl->socket);
    };
    auto got = co_await with_deadline(std::chrono::milliseconds(5000), close, read());
    if (got.timed_out) co_return std::unexpected(std::string("timed out"));
    if (!got.value) co_return std::unexpected(got.value.error().display());
    co_return std::move(*got.value);
  }());
}

void TestController::write(const SessionMessage& message) {
  auto* impl = impl_.get();
  auto done = impl->run([impl, &message]() -> asio::awaitable<bool> {
    if (impl->tls) co_return (co_await framed::write_message(*impl->tls, message, impl->buffer)).has_value();
    co_return (co_await framed::write_message(*impl->socket, message, impl->buffer)).has_value();
  }());
  if (!done) throw std::runtime_error("write failed");
}

std::expected<SessionMessage, std::string> TestController::read_until(SessionMessage::PayloadCase payload) {
  for (int i = 0; i < 1000; ++i) {
    auto message = read();
    if (!message || message->payload_case() == payload) return message;
  }
  return std::unexpected(std::string("not found"));
}

AuthResult TestController::authenticate(const std::string& password) {
  auto challenge = read();
  if (!challenge || !challenge->has_auth_challenge()) throw std::runtime_error("no challenge");
  AuthResponse response;
  response.set_auth_tag(password);
  write(proto::new_session_message(std::move(response)));
  auto verdict = read();
  if (!verdict || !verdict->has_auth_result()) throw std::runtime_error("no verdict");
  return verdict->auth_result();
}

// Reads the first video packets and decodes them.
void expect_synthetic_stream(TestController& controller) {
  std::optional<capture::CapturedFrame> last;
  codec::DecodeScratch scratch;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    auto message = controller.read_until(SessionMessage::kVideoPacket);
    ASSERT_TRUE(message) << message.error();
    const auto& packet = message->video_packet();
    EXPECT_EQ(message->type(), 8);
    EXPECT_EQ(packet.frame_id(), id);
    EXPECT_EQ(message->sequence(), id);
    EXPECT_EQ(message->timestamp(), packet.capture_timestamp());
    EXPECT_EQ(packet.is_keyframe(), id == 1);
    EXPECT_EQ(packet.screen_width(), 1280u);
    EXPECT_EQ(packet.screen_height(), 720u);
    auto frame = codec::decode_packet(last, packet, scratch);
    ASSERT_TRUE(frame) << frame.error().text();
  }
  // The decoded picture is the synthetic source's third frame.
  capture::SyntheticCapturer source(1280, 720);
  capture::CapturedFrame expected;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.capture_into(expected));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->pixels == expected.pixels);
}

SessionMessage control(proto::ControlCommand command) {
  ControlMessage message;
  message.set_command(proto::to_wire(command));
  return proto::new_session_message(std::move(message));
}

SessionMessage key_event(std::uint32_t code, int state) {
  InputEvent event;
  event.mutable_key_event()->set_key_code(code);
  event.mutable_key_event()->set_state(state);
  return proto::new_session_message(std::move(event));
}

SessionMessage mouse_move(float x, float y) {
  InputEvent event;
  event.mutable_mouse_move_event()->set_x(x);
  event.mutable_mouse_move_event()->set_y(y);
  return proto::new_session_message(std::move(event));
}

}  // namespace telvo::lib::testing
