// The attendee session's reader: every message of the hub, in order. Text
// messages update the shared state word and raise events; key deliveries
// are opened with this connection's key pair; binary messages go to the
// frame router.
#include "presentation/watch/session_link.h"

#include "common/log.h"

#include <spdlog/logger.h>

namespace telvo::presentation::watch::detail {

namespace {

constexpr const char* kLogTarget = "telvo_presentation::watch_windows";

void on_end(SessionLink& link, const hub_client::ConnectionEnd& end) {
  using Kind = hub_client::ConnectionEnd::Kind;
  switch (end.kind) {
    case Kind::Closed:
      link.finish({});
      return;
    case Kind::Lost: {
      std::lock_guard lock(link.state->mutex);
      if (link.state->data.state == "waiting" || link.state->data.state == "watching") {
        link.state->data.state = "disconnected";
      }
      link.finish({});
      return;
    }
    case Kind::Failed:
      link.finish(common::fail("Connection to the presentation was lost", end.error));
      return;
  }
}

void on_key(SessionLink& link, const hub_client::AttendeeHubMessage& m) {
  auto key = crypto::unwrap_session_key(link.keys, crypto::KeyDelivery{m.ephemeral, m.sealed, m.epoch});
  if (!key) {
    common::log::logger(kLogTarget)->warn("Key delivery rejected: {}", key.error().chain_text());
    return;
  }
  link.router.add_key(*key);
}

void on_binary(SessionLink& link, const std::string& data) {
  link.router.on_binary(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace

asio::awaitable<void> read_hub(SessionLink& link) {
  while (!link.done) {
    auto message = co_await link.socket.read();
    if (link.done) break;
    if (!message) {
      on_end(link, message.error());
      break;
    }
    if (message->text) on_hub_text(link, message->data);
    else on_binary(link, message->data);
  }
}

void on_hub_text(SessionLink& link, const std::string& text) {
  auto message = hub_client::read_attendee_message(text);
  if (!message) return;
  const auto& m = *message;
  auto& state = *link.state;
  if (m.type == "welcome") {
    std::lock_guard lock(state.mutex);
    state.data.title = m.title;
    state.data.presenter_name = m.presenter_name;
  } else if (m.type == "state") {
    std::lock_guard lock(state.mutex);
    auto& s = state.data;
    s.state = m.state;
    if (!m.title.empty()) s.title = m.title;
    if (!m.presenter_name.empty()) s.presenter_name = m.presenter_name;
    if (m.presenter_online) s.presenter_online = *m.presenter_online;
    link.event(StateEvent{s.state, s.title, s.presenter_name});
  } else if (m.type == "presenter") {
    {
      std::lock_guard lock(state.mutex);
      state.data.presenter_online = m.online;
    }
    link.event(PresenterEvent{m.online});
  } else if (m.type == "notice") {
    {
      std::lock_guard lock(state.mutex);
      state.data.paused = m.paused;
    }
    link.event(PausedEvent{m.paused});
  } else if (m.type == "chatState") {
    link.event(ChatStateEvent{m.enabled});
  } else if (m.type == "hand") {
    link.hand_raised = m.raised;
    link.event(HandEvent{m.raised});
  } else if (m.type == "speak") {
    on_speak(link, m.allowed, m.slot);
  } else if (m.type == "chat") {
    on_chat_message(link, m);
  } else if (m.type == "key") {
    on_key(link, m);
  }
}

}  // namespace telvo::presentation::watch::detail
