#include "connections/records/brokering.h"

#include "connections/records/json_writer.h"

namespace telvo::signaling {
namespace {

using common::Result;
using connections::parse_record;
using connections::RecordFields;

constexpr std::string_view kIncomingRequestKeys[] = {"directTCP", "sessionId", "sourceId", "sourceName",
                                                     "sourceEmail"};
constexpr std::string_view kDirectOfferKeys[] = {"endpoints", "proof"};
constexpr std::string_view kConnectionStatusKeys[] = {"destinationPlatform", "direct", "relay",
                                                      "certificate",         "sessionId", "state",
                                                      "endpoint",            "accessKey", "reason"};

Result<std::vector<std::string>> read_text_list(const JsonValue& v) {
  return connections::read_list<std::string>(v, connections::read_text);
}

// Reply records: `keys` names their fields in declared order.
Result<OtpVerifyResponse> read_otp_verify(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"sessionToken", "user"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  OtpVerifyResponse r;
  TELVO_TAKE(r.session_token, f->text(0));
  TELVO_TAKE(r.user, f->field<AccountUser>(1, read_account_user));
  return r;
}

Result<SocialStatusResponse> read_social_status(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"complete", "sessionToken", "user"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  SocialStatusResponse r;
  TELVO_TAKE(r.complete, f->field<bool>(0, connections::read_flag));
  TELVO_TAKE(r.session_token, f->text_or(1, ""));
  TELVO_TAKE(r.user, f->optional_field<AccountUser>(2, read_account_user));
  return r;
}

template <typename T, std::uint64_t T::*Member>
Result<T> read_one_count(const JsonValue& v, std::string_view key) {
  const std::string_view keys[] = {key};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  T r;
  TELVO_TAKE(r.*Member, f->field<std::uint64_t>(0, connections::read_count));
  return r;
}

Result<ReportUploadResponse> read_report_upload(const JsonValue& v) {
  return read_one_count<ReportUploadResponse, &ReportUploadResponse::accepted>(v, "accepted");
}
Result<ReportForgetResponse> read_report_forget(const JsonValue& v) {
  return read_one_count<ReportForgetResponse, &ReportForgetResponse::deleted>(v, "deleted");
}

Result<CommentResponse> read_comment(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"available", "comment"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  CommentResponse r;
  TELVO_TAKE(r.available, f->field<bool>(0, connections::read_flag));
  TELVO_TAKE(r.comment, f->text(1));
  return r;
}

Result<AccountDevicesResponse> read_account_devices(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"devices"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  AccountDevicesResponse r;
  TELVO_TAKE(r.devices, f->field<std::vector<RegisteredDevice>>(0, visit_registered_devices));
  return r;
}

Result<PresenceResponse> read_presence(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"online"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  auto list = f->value(0);
  if (!list) return std::unexpected(list.error());
  // A rejected ID fails with the Device ID parser's own message.
  PresenceResponse r;
  TELVO_TAKE(r.online, connections::read_list<DeviceId>(**list, connections::read_device_id));
  return r;
}

Result<RegisterResponse> read_register(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"id"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  RegisterResponse r;
  TELVO_TAKE(r.id, f->device_id(0));
  return r;
}

template <typename T, std::string T::*Member>
Result<T> read_one_text(const JsonValue& v, std::string_view key) {
  const std::string_view keys[] = {key};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  T r;
  TELVO_TAKE(r.*Member, f->text(0));
  return r;
}

Result<ResolveResponse> read_resolve(const JsonValue& v) {
  return read_one_text<ResolveResponse, &ResolveResponse::endpoint>(v, "endpoint");
}
Result<ConfirmVerifyResponse> read_confirm_verify(const JsonValue& v) {
  return read_one_text<ConfirmVerifyResponse, &ConfirmVerifyResponse::email>(v, "email");
}

Result<UpdateRequiredReply> read_update_required(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"update"};
  auto f = RecordFields::gather(v, "Reply", keys);
  if (!f) return std::unexpected(f.error());
  // The positional form must carry `update`, even as null.
  if (f->array_form() && f->get(0) == nullptr) return std::unexpected(f->missing(0));
  UpdateRequiredReply r;
  TELVO_TAKE(r.update, f->optional_field<ClientUpdate>(0, read_client_update));
  return r;
}

Result<std::vector<IncomingRequest>> read_pending(const JsonValue& v) { return visit_incoming_requests(v); }

}  // namespace

Result<IncomingRequest> read_incoming_request(const JsonValue& v) {
  auto f = RecordFields::gather(v, "IncomingRequest", kIncomingRequestKeys);
  if (!f) return std::unexpected(f.error());
  IncomingRequest r;
  TELVO_TAKE(r.direct_tcp, f->flag_or(0, false));
  TELVO_TAKE(r.session_id, f->text(1));
  TELVO_TAKE(r.source_id, f->device_id(2));
  TELVO_TAKE(r.source_name, f->text_or(3, ""));
  TELVO_TAKE(r.source_email, f->text_or(4, ""));
  return r;
}

Result<DirectOffer> read_direct_offer(const JsonValue& v) {
  auto f = RecordFields::gather(v, "DirectOffer", kDirectOfferKeys);
  if (!f) return std::unexpected(f.error());
  DirectOffer o;
  TELVO_TAKE(o.endpoints, f->field<std::vector<std::string>>(0, read_text_list));
  TELVO_TAKE(o.proof, f->text(1));
  return o;
}

Result<ConnectionStatus> read_connection_status(const JsonValue& v) {
  auto f = RecordFields::gather(v, "ConnectionStatus", kConnectionStatusKeys);
  if (!f) return std::unexpected(f.error());
  ConnectionStatus s;
  TELVO_TAKE(s.destination_platform, f->text_or(0, ""));
  TELVO_TAKE(s.direct, f->optional_field<DirectOffer>(1, read_direct_offer));
  TELVO_TAKE(s.relay, f->flag_or(2, false));
  TELVO_TAKE(s.certificate, f->text_or(3, ""));
  TELVO_TAKE(s.session_id, f->text(4));
  TELVO_TAKE(s.state, f->text(5));
  TELVO_TAKE(s.endpoint, f->text_or(6, ""));
  TELVO_TAKE(s.access_key, f->text_or(7, ""));
  TELVO_TAKE(s.reason, f->text_or(8, ""));
  return s;
}

Result<std::vector<IncomingRequest>> visit_incoming_requests(const JsonValue& array) {
  return connections::read_list<IncomingRequest>(array, read_incoming_request);
}

Result<IncomingRequest> deserialize_incoming_request(std::string_view json) {
  return parse_record<IncomingRequest>(json, read_incoming_request);
}
Result<DirectOffer> deserialize_direct_offer(std::string_view json) {
  return parse_record<DirectOffer>(json, read_direct_offer);
}
Result<ConnectionStatus> deserialize_connection_status(std::string_view json) {
  return parse_record<ConnectionStatus>(json, read_connection_status);
}
Result<std::vector<IncomingRequest>> deserialize_pending_requests(std::string_view json) {
  return parse_record<std::vector<IncomingRequest>>(json, read_pending);
}
Result<OtpVerifyResponse> deserialize_otp_verify_response(std::string_view json) {
  return parse_record<OtpVerifyResponse>(json, read_otp_verify);
}
Result<SocialStatusResponse> deserialize_social_status_response(std::string_view json) {
  return parse_record<SocialStatusResponse>(json, read_social_status);
}
Result<ReportUploadResponse> deserialize_report_upload_response(std::string_view json) {
  return parse_record<ReportUploadResponse>(json, read_report_upload);
}
Result<ReportForgetResponse> deserialize_report_forget_response(std::string_view json) {
  return parse_record<ReportForgetResponse>(json, read_report_forget);
}
Result<CommentResponse> deserialize_comment_response(std::string_view json) {
  return parse_record<CommentResponse>(json, read_comment);
}
Result<AccountDevicesResponse> deserialize_account_devices_response(std::string_view json) {
  return parse_record<AccountDevicesResponse>(json, read_account_devices);
}
Result<PresenceResponse> deserialize_presence_response(std::string_view json) {
  return parse_record<PresenceResponse>(json, read_presence);
}
Result<RegisterResponse> deserialize_register_response(std::string_view json) {
  return parse_record<RegisterResponse>(json, read_register);
}
Result<ResolveResponse> deserialize_resolve_response(std::string_view json) {
  return parse_record<ResolveResponse>(json, read_resolve);
}
Result<ConfirmVerifyResponse> deserialize_confirm_verify_response(std::string_view json) {
  return parse_record<ConfirmVerifyResponse>(json, read_confirm_verify);
}
Result<UpdateRequiredReply> deserialize_update_required_reply(std::string_view json) {
  return parse_record<UpdateRequiredReply>(json, read_update_required);
}

}  // namespace telvo::signaling

namespace telvo::launcher {

int connection_status_field(std::string_view key) {
  for (int i = 0; i < 9; ++i) {
    if (key == signaling::kConnectionStatusKeys[i]) return i;
  }
  return 9;
}

void write_direct_offer(std::string& out, const signaling::DirectOffer& offer) {
  connections::ObjectWriter w(out);
  w.key("endpoints");
  out.push_back('[');
  for (std::size_t i = 0; i < offer.endpoints.size(); ++i) {
    if (i != 0) out.push_back(',');
    connections::write_json_string(out, offer.endpoints[i]);
  }
  out.push_back(']');
  w.text("proof", offer.proof);
  w.close();
}

void write_connection_status(std::string& out, const signaling::ConnectionStatus& s) {
  connections::ObjectWriter w(out);
  w.text("destinationPlatform", s.destination_platform);
  if (s.direct) {
    w.key("direct");
    write_direct_offer(out, *s.direct);
  } else {
    w.null("direct");
  }
  w.flag("relay", s.relay);
  w.text("certificate", s.certificate);
  w.text("sessionId", s.session_id);
  w.text("state", s.state);
  w.text("endpoint", s.endpoint);
  w.text("accessKey", s.access_key);
  w.text("reason", s.reason);
  w.close();
}

void write_incoming_request(std::string& out, const signaling::IncomingRequest& r) {
  connections::ObjectWriter w(out);
  w.flag("directTCP", r.direct_tcp);
  w.text("sessionId", r.session_id);
  w.text("sourceId", r.source_id.text());
  w.text("sourceName", r.source_name);
  w.text("sourceEmail", r.source_email);
  w.close();
}

}  // namespace telvo::launcher
