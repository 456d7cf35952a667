// Connection brokering: requests to a Remote ID, the Host's pending requests
// and decisions, status, events, Work Done comments both ways, and the relay
// ticket of a session.
#pragma once

#include "connections/identity/credentials.h"
#include "connections/records/brokering.h"
#include "connections/signaling/client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {

inline constexpr std::size_t kMaxCommentBytes = 16384;

// One status exchange (3 s): the body is sent unless the method is GET;
// the reply is a ConnectionStatus.
Result<ConnectionStatus> call_for_status(const SignalingClient& client, std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::json>& body);

// directTCP is false only when TELVO_DIRECT_TCP is exactly "false".
Result<ConnectionStatus> request_connection(SignalingClient& client, std::string_view target_id);
Result<std::vector<IncomingRequest>> pending_requests(SignalingClient& client);
// The launcher declines with (false, 0, "").
Result<void> send_decision(SignalingClient& client, std::string_view session_id, bool accepted, std::uint16_t port,
                           std::string_view access_key);
Result<void> accept_with_direct(SignalingClient& client, std::string_view session_id, std::uint16_t port,
                                std::string_view access_key, std::string_view certificate,
                                const std::optional<DirectOffer>& direct);
Result<ConnectionStatus> connection_status(SignalingClient& client, std::string_view session_id);
// Events: "established", "disconnected", "failed".
Result<void> send_connection_event(SignalingClient& client, std::string_view session_id, std::string_view event,
                                   std::string_view reason);
// "Comment is too long" over 16384 bytes, before anything is sent.
Result<void> send_comment(SignalingClient& client, std::string_view session_id, std::string_view comment);
// The comment when the service has one; nullopt otherwise.
Result<std::optional<std::string>> fetch_comment(SignalingClient& client, std::string_view session_id);
// The relay ticket ("wss://" + host + "/api/connections/tunnel"); needs an
// https:// address. `role` is "controller" or "host".
Result<RelayCredentials> tunnel_url(const SignalingClient& client, std::string_view session_id,
                                    std::string_view role);

}  // namespace telvo::signaling
