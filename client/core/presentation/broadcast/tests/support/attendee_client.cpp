/*
 * Runs one hub attendee on a private io_context thread, with one coroutine that reads and one that
 * writes. The caller's thread does not touch the socket or the outbox: sends and the shutdown in
 * the destructor are posted to the runtime thread. Results come back through fields behind one
 * mutex, which the getters read under the lock. Frames are stored as received and opened only when
 * asked for.
 */
#include "attendee_client.h"

#include "presentation/hub_client/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <thread>

namespace telvo::presentation::broadcast::testing {

namespace asio = boost::asio;
using nlohmann::json;

struct AttendeeClient::Impl {
  asio::io_context io;
  // Used as a signal, not a clock: the writer waits on it without a real expiry, and cancelling it
  // wakes the writer.
  asio::steady_timer wake{io};
  std::thread thread;
  std::optional<hub_client::HubSocket> socket;
  std::deque<std::pair<bool, std::string>> outbox;  // runtime thread only
  bool stopping = false;
  // Set once before the thread starts and not changed afterwards, so it is read without the mutex.
  std::string public_key;

  mutable std::mutex mutex;  // guards what follows
  crypto::AttendeeKeys keys;
  bool connected = false;
  bool ended = false;
  std::vector<json> texts;
  std::map<std::uint32_t, crypto::SessionKey> session_keys;
  int failed_deliveries = 0;
  std::vector<std::string> frames;

  void take_text(const std::string& data) {
    json message = json::parse(data, nullptr, false);
    std::lock_guard lock(mutex);
    // Stored before any check, so texts also holds key deliveries, and text that does not parse is
    // kept as a discarded JSON value.
    texts.push_back(message);
    if (!message.is_object() || message.value("type", "") != "key") return;
    crypto::KeyDelivery delivery{message.value("ephemeral", ""), message.value("sealed", ""),
                                 message.value("epoch", 0u)};
    auto key = crypto::unwrap_session_key(keys, delivery);
    if (key) {
      session_keys[key->epoch] = *key;
    } else {
      ++failed_deliveries;
    }
  }

  asio::awaitable<void> writer() {
    while (!stopping) {
      while (!outbox.empty() && socket) {
        // The item is moved out and popped before the send suspends, because the outbox can grow
        // in the meantime.
        auto [text, data] = std::move(outbox.front());
        outbox.pop_front();
        if (text) {
          (void)co_await socket->send_text(data);
        } else {
          (void)co_await socket->send_binary(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        }
      }
      // Nothing suspends between finding the outbox empty and starting this wait, so a newly
      // queued item is not missed. as_tuple returns the cancellation as an error code; thrown, it
      // would end the writer.
      wake.expires_at(asio::steady_timer::time_point::max());
      co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  asio::awaitable<void> run(signaling::PresentationCredentials credentials, std::string id, std::string public_key) {
    auto opened = co_await hub_client::connect_socket(credentials, id, "attendee", public_key);
    if (!opened) {
      std::lock_guard lock(mutex);
      // A failed connect sets ended while connected stays false. After a connection that was open
      // ends, both are true, since connected is not reset.
      ended = true;
      co_return;
    }
    socket.emplace(std::move(*opened));
    {
      std::lock_guard lock(mutex);
      connected = true;
    }
    // The writer starts once the socket exists, so anything sent earlier waits in the outbox until
    // now.
    asio::co_spawn(io, writer(), asio::detached);
    wake.cancel();
    for (;;) {
      auto message = co_await socket->read();
      if (!message) break;
      if (message->text) {
        take_text(message->data);
      } else {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(message->data));
      }
    }
    std::lock_guard lock(mutex);
    ended = true;
  }
};

AttendeeClient::AttendeeClient(signaling::PresentationCredentials credentials, std::string presentation_id)
    : impl_(std::make_shared<Impl>()) {
  auto keys = crypto::generate_key_pair();
  if (!keys) throw std::runtime_error(keys.error().message());
  impl_->keys = std::move(*keys);
  impl_->public_key = crypto::public_key_text(impl_->keys);
  // Queued before the thread starts, because io.run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->run(std::move(credentials), std::move(presentation_id), impl_->public_key),
                 asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

AttendeeClient::~AttendeeClient() {
  // The raw pointer stays valid because the join below keeps Impl alive. After a failed connect
  // the loop may already have run out of work; the handler then does not run and the join returns.
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stopping = true;
    impl->wake.cancel();
    if (impl->socket) impl->socket->abort();
  });
  impl_->thread.join();
}

bool AttendeeClient::connected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connected;
}

const std::string& AttendeeClient::public_key() const { return impl_->public_key; }

bool AttendeeClient::ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

std::vector<json> AttendeeClient::texts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->texts;
}

std::vector<json> AttendeeClient::texts_of_type(const std::string& type) const {
  std::vector<json> out;
  for (auto& t : texts()) {
    if (t.is_object() && t.value("type", "") == type) out.push_back(t);
  }
  return out;
}

std::map<std::uint32_t, crypto::SessionKey> AttendeeClient::keys() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session_keys;
}

int AttendeeClient::failed_deliveries() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failed_deliveries;
}

// Tries the stored bytes again on each call. A frame of epoch 2 that arrives before its key is
// left out at first and appears once the key is delivered, while frames_received() counts it from
// the start.
std::vector<crypto::OpenedFrame> AttendeeClient::frames() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<crypto::OpenedFrame> out;
  for (const auto& raw : impl_->frames) {
    std::span bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    auto epoch = crypto::frame_epoch(bytes);
    if (!epoch) continue;
    auto key = impl_->session_keys.find(*epoch);
    if (key == impl_->session_keys.end()) continue;
    if (auto frame = crypto::open_frame(key->second, bytes)) out.push_back(std::move(*frame));
  }
  return out;
}

std::size_t AttendeeClient::frames_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames.size();
}

void AttendeeClient::send_text(std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)]() mutable {
    impl->outbox.emplace_back(true, std::move(text));
    impl->wake.cancel();
  });
}

void AttendeeClient::send_binary(std::vector<std::uint8_t> bytes) {
  asio::post(impl_->io, [impl = impl_.get(), bytes = std::move(bytes)] {
    impl->outbox.emplace_back(false, std::string(bytes.begin(), bytes.end()));
    impl->wake.cancel();
  });
}

}  // namespace telvo::presentation::broadcast::testing
