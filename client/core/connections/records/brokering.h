// JSON forms of the connection-brokering records (incoming requests,
// connection statuses with their direct offers) and of the small reply
// records in which the online service wraps its other answers. All follow
// the strict rules of json_reader.h; each decoder takes one whole JSON
// document and returns the whole record or one error.
#pragma once

#include "common/error.h"
#include "connections/records/account.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {

struct IncomingRequest {
  bool direct_tcp = false;
  std::string session_id;
  DeviceId source_id;
  std::string source_name;
  std::string source_email;
  friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};

struct DirectOffer {
  std::vector<std::string> endpoints;
  std::string proof;
  friend bool operator==(const DirectOffer&, const DirectOffer&) = default;
};

struct ConnectionStatus {
  std::string destination_platform;
  std::optional<DirectOffer> direct;
  bool relay = false;
  std::string certificate;
  std::string session_id;
  std::string state;
  std::string endpoint;
  std::string access_key;
  std::string reason;
  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

// Reply bodies, one per operation of the signaling client.
struct OtpVerifyResponse {
  std::string session_token;
  AccountUser user;
};
struct SocialStatusResponse {
  bool complete = false;
  std::string session_token;
  std::optional<AccountUser> user;
};
struct ReportUploadResponse {
  std::uint64_t accepted = 0;
};
struct ReportForgetResponse {
  std::uint64_t deleted = 0;
};
struct CommentResponse {
  bool available = false;
  std::string comment;
};
struct AccountDevicesResponse {
  std::vector<RegisteredDevice> devices;
};
struct PresenceResponse {
  std::vector<DeviceId> online;
};
struct RegisterResponse {
  DeviceId id;
};
struct ResolveResponse {
  std::string endpoint;
};
struct ConfirmVerifyResponse {
  std::string email;
};
// The body of an answer with HTTP status 426.
struct UpdateRequiredReply {
  std::optional<ClientUpdate> update;
};

common::Result<IncomingRequest> read_incoming_request(const JsonValue& v);
common::Result<DirectOffer> read_direct_offer(const JsonValue& v);
common::Result<ConnectionStatus> read_connection_status(const JsonValue& v);
// The pending-requests array; one element that fails fails the whole answer.
common::Result<std::vector<IncomingRequest>> visit_incoming_requests(const JsonValue& array);

common::Result<IncomingRequest> deserialize_incoming_request(std::string_view json);
common::Result<DirectOffer> deserialize_direct_offer(std::string_view json);
common::Result<ConnectionStatus> deserialize_connection_status(std::string_view json);
// GET /api/connections/pending: a bare JSON array of requests.
common::Result<std::vector<IncomingRequest>> deserialize_pending_requests(std::string_view json);

common::Result<OtpVerifyResponse> deserialize_otp_verify_response(std::string_view json);
common::Result<SocialStatusResponse> deserialize_social_status_response(std::string_view json);
common::Result<ReportUploadResponse> deserialize_report_upload_response(std::string_view json);
common::Result<ReportForgetResponse> deserialize_report_forget_response(std::string_view json);
common::Result<CommentResponse> deserialize_comment_response(std::string_view json);
common::Result<AccountDevicesResponse> deserialize_account_devices_response(std::string_view json);
common::Result<PresenceResponse> deserialize_presence_response(std::string_view json);
common::Result<RegisterResponse> deserialize_register_response(std::string_view json);
common::Result<ResolveResponse> deserialize_resolve_response(std::string_view json);
common::Result<ConfirmVerifyResponse> deserialize_confirm_verify_response(std::string_view json);
common::Result<UpdateRequiredReply> deserialize_update_required_reply(std::string_view json);

}  // namespace telvo::signaling

namespace telvo::launcher {

// The number of a ConnectionStatus field named by `key` (exact,
// case-sensitive): "destinationPlatform" 0 ... "reason" 8; any other key 9.
int connection_status_field(std::string_view key);

// Compact declared-order writers; they append to `out`.
void write_connection_status(std::string& out, const signaling::ConnectionStatus& status);
void write_direct_offer(std::string& out, const signaling::DirectOffer& offer);
void write_incoming_request(std::string& out, const signaling::IncomingRequest& request);

}  // namespace telvo::launcher
