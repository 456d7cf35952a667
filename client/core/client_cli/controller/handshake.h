// The Controller's half of the password exchange on an established session
// stream. Include only in session sources (pulls in Asio and the framing).
#pragma once

#include "client_cli/cli/steps.h"
#include "common/error.h"
#include "proto/session.h"
#include "transport/framed.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>
#include <string>

namespace telvo::lib {

inline constexpr std::chrono::seconds kAuthenticationLimit{20};
inline constexpr std::chrono::seconds kAuthResultLimit{20};

// One framed read with the transport error as an Error value.
template <typename Stream>
asio::awaitable<common::Result<SessionMessage>> read_session_message(Stream& stream) {
  auto message = co_await framed::read_message(stream);
  if (!message) co_return std::unexpected(message.error().to_error());
  co_return std::move(*message);
}

template <typename Stream>
asio::awaitable<common::Result<void>> write_session_message(Stream& stream, const SessionMessage& message,
                                                            proto::Bytes& buffer) {
  auto written = co_await framed::write_message(stream, message, buffer);
  if (!written) co_return std::unexpected(written.error().to_error());
  co_return common::Result<void>{};
}

// The answer to a challenge: the password's bytes as they are (the Host
// checks them against its stored hash); nothing of the challenge enters it.
inline SessionMessage auth_response_message(const std::optional<std::string>& password) {
  AuthResponse response;
  if (password) response.set_auth_tag(*password);
  SessionMessage message = proto::new_session_message(std::move(response));
  message.set_sequence(1);
  return message;
}

// Reads the Host's first message and, after a challenge, answers it and
// reads the result. Returns the accepting AuthResult.
template <typename Stream>
asio::awaitable<common::Result<AuthResult>> authenticate(Stream& stream,
                                                         const std::optional<std::string>& password) {
  auto first = co_await with_limit("Waiting for host authentication", kAuthenticationLimit,
                                   read_session_message(stream));
  if (!first) co_return std::unexpected(std::move(first.error()));

  if (first->has_auth_challenge()) {
    spdlog::info("Received AuthChallenge from Host, sending password");
    proto::Bytes buffer;
    auto sent = co_await write_session_message(stream, auth_response_message(password), buffer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto second = co_await with_limit("Waiting for authentication result", kAuthResultLimit,
                                      read_session_message(stream));
    if (!second) co_return std::unexpected(std::move(second.error()));
    if (!second->has_auth_result()) co_return common::fail("Expected AuthResult message");
    const AuthResult& result = second->auth_result();
    if (!result.authenticated()) {
      co_return common::fail("Authentication rejected by Host: " + result.error_message());
    }
    spdlog::info("Successfully authenticated! Session ID: {}", result.session_id());
    co_return result;
  }
  if (first->has_auth_result()) {
    const AuthResult& result = first->auth_result();
    if (!result.authenticated()) {
      co_return common::fail("Connection rejected by Host: " + result.error_message());
    }
    spdlog::info("Connected without challenge. Session ID: {}", result.session_id());
    co_return result;
  }
  co_return common::fail("Unexpected initial message from Host");
}

}  // namespace telvo::lib
