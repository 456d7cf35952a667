/*
 * Reads JSON texts into typed records and writes three of the record types back. Each deserialize
 * function parses its text and passes the value to a read function; the record readers gather
 * fields against a key list and take them by index, so a key list and the indices used with it
 * must change together. The first failure ends the read and is returned as the error. The writers
 * at the end spell out their keys themselves, so a renamed key has to be changed there too.
 */
#include "connections/brokering_records.h"

#include "connections/json_writer.h"

namespace telvo::signaling {
namespace {

using common::Result;
using connections::RecordFields;

// read_incoming_request addresses these by position, so index 2 is sourceId. Moving a key here
// without changing the indices there would put values into the wrong members.
constexpr std::string_view kIncomingRequestKeys[] = {"directTCP", "sessionId", "sourceId", "sourceName",
                                                     "sourceEmail"};
constexpr std::string_view kDirectOfferKeys[] = {"endpoints", "proof"};
// connection_status_field returns these positions as well, and its loop bound of nine has to match
// the length of this list.
constexpr std::string_view kConnectionStatusKeys[] = {"destinationPlatform", "direct", "relay",
                                                      "certificate",         "sessionId", "state",
                                                      "endpoint",            "accessKey", "reason"};

// Moves the value of a Result into `target`, or returns its error from the enclosing function,
// which must therefore return a Result itself. `expr` is evaluated once, and the do/while makes
// the whole a single statement. A comma inside angle brackets but outside parentheses would split
// the macro's arguments.
#define TELVO_TAKE(target, expr)                          \
  do {                                                    \
    auto taken_ = (expr);                                 \
    if (!taken_) return std::unexpected(taken_.error());  \
    target = std::move(*taken_);                          \
  } while (0)

// A required field read with `read`, its error naming the field.
template <typename T, typename Read>
Result<T> field(const RecordFields& f, std::size_t i, Read read) {
  // `v` is a Result that holds a pointer, hence the two dereferences below. Its own error is
  // passed on unchanged, while an error from `read` goes through field_error with the index.
  auto v = f.value(i);
  if (!v) return std::unexpected(v.error());
  auto r = read(**v);
  if (!r) return std::unexpected(f.field_error(i, r.error()));
  return std::move(*r);
}

template <typename T, Result<T> (*Read)(const JsonValue&)>
Result<T> whole(std::string_view json) {
  // The parsed document ends with this call, so a reader must return data of its own and not views
  // into the document.
  auto doc = connections::parse_json(json);
  if (!doc) return std::unexpected(doc.error());
  return Read(*doc);
}

Result<std::vector<std::string>> read_text_list(const JsonValue& v) {
  return connections::read_list<std::string>(v, connections::read_text);
}

Result<std::optional<DirectOffer>> read_optional_direct_offer(const JsonValue& v) {
  // Null is a valid value here and gives a successful Result with an empty optional; anything else
  // must be a complete offer.
  if (v.is_null()) return std::optional<DirectOffer>{};
  auto offer = read_direct_offer(v);
  if (!offer) return std::unexpected(offer.error());
  return std::optional<DirectOffer>(std::move(*offer));
}

// Reply records: `keys` names their fields in declared order.
Result<OtpVerifyResponse> read_otp_verify(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"sessionToken", "user"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  OtpVerifyResponse r;
  TELVO_TAKE(r.session_token, f->text(0));
  TELVO_TAKE(r.user, field<AccountUser>(*f, 1, read_account_user));
  return r;
}

Result<SocialStatusResponse> read_social_status(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"complete", "sessionToken", "user"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  SocialStatusResponse r;
  TELVO_TAKE(r.complete, field<bool>(*f, 0, connections::read_flag));
  TELVO_TAKE(r.session_token, f->text_or(1, ""));
  // Read by hand because `field` insists on presence. A missing user leaves the member as it was
  // initialised, but a present one that cannot be read fails the whole reply, whatever `complete`
  // says.
  if (const JsonValue* user = f->get(2)) {
    auto u = read_optional_account_user(*user);
    if (!u) return std::unexpected(f->field_error(2, u.error()));
    r.user = std::move(*u);
  }
  return r;
}

// The member pointer is a template argument, so one body serves the replies that consist of a
// single count. `keys` is a local array, which is enough because the gathered fields are used only
// within this call.
template <typename T, std::uint64_t T::*Member>
Result<T> read_one_count(const JsonValue& v, std::string_view key) {
  const std::string_view keys[] = {key};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  T r;
  TELVO_TAKE(r.*Member, field<std::uint64_t>(*f, 0, connections::read_count));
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
  TELVO_TAKE(r.available, field<bool>(*f, 0, connections::read_flag));
  TELVO_TAKE(r.comment, f->text(1));
  return r;
}

Result<AccountDevicesResponse> read_account_devices(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"devices"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  AccountDevicesResponse r;
  TELVO_TAKE(r.devices, field<std::vector<RegisteredDevice>>(*f, 0, visit_registered_devices));
  return r;
}

Result<PresenceResponse> read_presence(const JsonValue& v) {
  static constexpr std::string_view keys[] = {"online"};
  auto f = RecordFields::gather(v, "Response", keys);
  if (!f) return std::unexpected(f.error());
  // Taken without `field`, which would pass a failure in the list through field_error and so
  // change its text.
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

// The counterpart of read_one_count for replies that consist of a single required text.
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
  // Only the object form can still lack the field at this point; that is accepted and leaves
  // r.update as initialised. A present value that cannot be read is an error.
  if (const JsonValue* update = f->get(0)) {
    auto u = read_optional_client_update(*update);
    if (!u) return std::unexpected(f->field_error(0, u.error()));
    r.update = std::move(*u);
  }
  return r;
}

Result<std::vector<IncomingRequest>> read_pending(const JsonValue& v) { return visit_incoming_requests(v); }

}  // namespace

Result<IncomingRequest> read_incoming_request(const JsonValue& v) {
  auto f = RecordFields::gather(v, "IncomingRequest", kIncomingRequestKeys);
  if (!f) return std::unexpected(f.error());
  IncomingRequest r;
  // sessionId and sourceId have no fallback, so a request without them is refused; the other three
  // become false or empty text when absent. Fields are taken in this order, so with several bad
  // ones the first decides the error.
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
  TELVO_TAKE(o.endpoints, field<std::vector<std::string>>(*f, 0, read_text_list));
  TELVO_TAKE(o.proof, f->text(1));
  return o;
}

Result<ConnectionStatus> read_connection_status(const JsonValue& v) {
  auto f = RecordFields::gather(v, "ConnectionStatus", kConnectionStatusKeys);
  if (!f) return std::unexpected(f.error());
  ConnectionStatus s;
  TELVO_TAKE(s.destination_platform, f->text_or(0, ""));
  // Absent and null both leave s.direct empty, while a malformed offer fails the whole status
  // instead of being dropped.
  if (const JsonValue* direct = f->get(1)) {
    auto offer = read_optional_direct_offer(*direct);
    if (!offer) return std::unexpected(f->field_error(1, offer.error()));
    s.direct = std::move(*offer);
  }
  TELVO_TAKE(s.relay, f->flag_or(2, false));
  TELVO_TAKE(s.certificate, f->text_or(3, ""));
  // The session and its state are the two fields without a fallback; the texts around them become
  // empty when absent.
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
  return whole<IncomingRequest, read_incoming_request>(json);
}
Result<DirectOffer> deserialize_direct_offer(std::string_view json) { return whole<DirectOffer, read_direct_offer>(json); }
Result<ConnectionStatus> deserialize_connection_status(std::string_view json) {
  return whole<ConnectionStatus, read_connection_status>(json);
}
Result<std::vector<IncomingRequest>> deserialize_pending_requests(std::string_view json) {
  return whole<std::vector<IncomingRequest>, read_pending>(json);
}
Result<OtpVerifyResponse> deserialize_otp_verify_response(std::string_view json) {
  return whole<OtpVerifyResponse, read_otp_verify>(json);
}
Result<SocialStatusResponse> deserialize_social_status_response(std::string_view json) {
  return whole<SocialStatusResponse, read_social_status>(json);
}
Result<ReportUploadResponse> deserialize_report_upload_response(std::string_view json) {
  return whole<ReportUploadResponse, read_report_upload>(json);
}
Result<ReportForgetResponse> deserialize_report_forget_response(std::string_view json) {
  return whole<ReportForgetResponse, read_report_forget>(json);
}
Result<CommentResponse> deserialize_comment_response(std::string_view json) {
  return whole<CommentResponse, read_comment>(json);
}
Result<AccountDevicesResponse> deserialize_account_devices_response(std::string_view json) {
  return whole<AccountDevicesResponse, read_account_devices>(json);
}
Result<PresenceResponse> deserialize_presence_response(std::string_view json) {
  return whole<PresenceResponse, read_presence>(json);
}
Result<RegisterResponse> deserialize_register_response(std::string_view json) {
  return whole<RegisterResponse, read_register>(json);
}
Result<ResolveResponse> deserialize_resolve_response(std::string_view json) {
  return whole<ResolveResponse, read_resolve>(json);
}
Result<ConfirmVerifyResponse> deserialize_confirm_verify_response(std::string_view json) {
  return whole<ConfirmVerifyResponse, read_confirm_verify>(json);
}
Result<UpdateRequiredReply> deserialize_update_required_reply(std::string_view json) {
  return whole<UpdateRequiredReply, read_update_required>(json);
}

}  // namespace telvo::signaling

namespace telvo::launcher {

// Gives the position of `key` in kConnectionStatusKeys, so "state" gives 5. An unknown key gives
// 9, one past the last position, which callers must rule out before using the result as an index.
int connection_status_field(std::string_view key) {
  for (int i = 0; i < 9; ++i) {
    if (key == signaling::kConnectionStatusKeys[i]) return i;
  }
  return 9;
}

// Appends to `out` without clearing it, which lets write_connection_status nest an offer inside
// its own object.
void write_direct_offer(std::string& out, const signaling::DirectOffer& offer) {
  connections::ObjectWriter w(out);
  w.key("endpoints");
  out.push_back('[');
  // The comma goes before each element but the first, so an empty list comes out as [] and no
  // comma trails.
  for (std::size_t i = 0; i < offer.endpoints.size(); ++i) {
    if (i != 0) out.push_back(',');
    connections::write_json_string(out, offer.endpoints[i]);
  }
  out.push_back(']');
  w.text("proof", offer.proof);
  w.close();
}

// Writes all nine keys in the order of kConnectionStatusKeys, even for empty values, so the output
// does not lean on the reader's fallbacks.
void write_connection_status(std::string& out, const signaling::ConnectionStatus& s) {
  connections::ObjectWriter w(out);
  w.text("destinationPlatform", s.destination_platform);
  if (s.direct) {
    w.key("direct");
    // The nested object lands directly after the key in the same string and is closed before `w`
    // goes on with the next field.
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
  // The ID goes out in its text form, since read_incoming_request parses it back with device_id.
  w.text("sourceId", r.source_id.text());
  w.text("sourceName", r.source_name);
  w.text("sourceEmail", r.source_email);
  w.close();
}

}  // namespace telvo::launcher
