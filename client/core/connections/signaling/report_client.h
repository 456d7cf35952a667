// The report service: coordinator reports of finished sessions, the
// confirmation of the coordinator's e-mail and the activity heartbeat.
//
// The report service's address is TELVO_REPORTS_URL (https://, or http://
// on this computer), else the signaling address when that is https://. Its
// requests never carry the sign-in session, so a 401 there is an ordinary
// error, never LoginExpired.
//
//   auto accepted = signaling::upload_reports(client, records);  // at most
//   kReportBatchSize records per call
#pragma once

#include "connections/signaling/client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::signaling {

// The largest batch the report upload sends in one call.
inline constexpr std::size_t kReportBatchSize = 50;

// A copy of `client` aimed at the report service, signed out.
Result<SignalingClient> reports_client(const SignalingClient& client);

// `records` is the JSON array of report records; returns the reply's
// `accepted` count.
Result<std::uint64_t> upload_reports(const SignalingClient& client, const nlohmann::json& records);
// Returns the reply's `deleted` count.
Result<std::uint64_t> forget_reports(const SignalingClient& client, bool delete_records);
Result<void> request_report_code(const SignalingClient& client, std::string_view email);
// Returns the confirmed e-mail of the reply.
Result<std::string> verify_report_code(const SignalingClient& client, std::string_view email, std::string_view code,
                                       std::string_view device_name);
// Sends `body` unchanged; returns the reply as JSON.
Result<nlohmann::json> send_activity_heartbeat(const SignalingClient& client, const nlohmann::json& body);

}  // namespace telvo::signaling
