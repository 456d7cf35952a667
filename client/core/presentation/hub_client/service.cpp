#include "presentation/hub_client/service.h"

#include "connections/records/json_reader.h"
#include "connections/signaling/http_exchange.h"
#include "connections/signaling/json_body.h"
#include "connections/signaling/origin.h"

#include <boost/beast/http/status.hpp>

#include <array>

namespace telvo::presentation::hub_client {
namespace {

using connections::JsonValue;
using connections::RecordFields;

constexpr std::array<std::string_view, 4> kCreatedKeys = {"id", "code", "title", "maxAttendees"};
constexpr std::array<std::string_view, 5> kInvitationKeys = {"id", "code", "title", "presenterName", "presenterEmail"};
constexpr std::array<std::string_view, 5> kLookupKeys = {"id", "code", "title", "presenterName", "locked"};
constexpr std::array<std::string_view, 1> kInvitationsKeys = {"invitations"};
constexpr std::array<std::string_view, 1> kInvitedKeys = {"invited"};
constexpr std::array<std::string_view, 1> kErrorKeys = {"error"};

// Replies are read as objects only.
template <typename T, typename Read>
common::Result<T> read_reply(std::string_view body, Read read) {
  auto doc = connections::parse_json(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != JsonValue::Kind::Object) return std::unexpected(connections::invalid_type(*doc, "an object"));
  return connections::decode_in_order(read, *doc);
}

common::Result<Invitation> read_invitation(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Invitation", kInvitationKeys);
  if (!f) return std::unexpected(f.error());
  Invitation i;
  TELVO_TAKE(i.id, f->text(0));
  TELVO_TAKE(i.code, f->text(1));
  TELVO_TAKE(i.title, f->text(2));
  TELVO_TAKE(i.presenter_name, f->text(3));
  TELVO_TAKE(i.presenter_email, f->text(4));
  return i;
}

common::Result<std::vector<Invitation>> read_invitations(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Reply", kInvitationsKeys);
  if (!f) return std::unexpected(f.error());
  return f->field<std::vector<Invitation>>(
      0, [](const JsonValue& list) { return connections::read_list<Invitation>(list, read_invitation); });
}

common::Result<Created> read_created(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Created", kCreatedKeys);
  if (!f) return std::unexpected(f.error());
  Created c;
  TELVO_TAKE(c.id, f->text(0));
  TELVO_TAKE(c.code, f->text(1));
  TELVO_TAKE(c.title, f->text(2));
  if (f->get(3) != nullptr) TELVO_TAKE(c.max_attendees, f->field<std::uint32_t>(3, connections::read_u32));
  return c;
}

common::Result<Lookup> read_lookup(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Lookup", kLookupKeys);
  if (!f) return std::unexpected(f.error());
  Lookup l;
  TELVO_TAKE(l.id, f->text(0));
  TELVO_TAKE(l.code, f->text(1));
  TELVO_TAKE(l.title, f->text(2));
  TELVO_TAKE(l.presenter_name, f->text(3));
  TELVO_TAKE(l.locked, f->flag_or(4, false));
  return l;
}

common::Result<std::uint64_t> read_invited(const JsonValue& v) {
  auto f = RecordFields::gather(v, "Reply", kInvitedKeys);
  if (!f) return std::unexpected(f.error());
  return f->count(0);
}

common::Result<std::string> read_error(const JsonValue& v) {
  auto f = RecordFields::gather(v, "ErrorReply", kErrorKeys);
  if (!f) return std::unexpected(f.error());
  return f->text(0);
}

// The steps every call shares: the path check, the header checks, the
// exchange and the status rule. Gives the body of a 2xx reply.
common::Result<std::string> call(const Credentials& credentials, std::string_view method, std::string_view path,
                                 std::optional<std::string> body, CallLimits limits) {
  if (!path.starts_with(kPathPrefix)) return common::fail("Unexpected presentation path");
  // Plain HTTP only reaches a service on this computer.
  if (!plain_http_allowed(credentials.base_url)) return common::fail("Invalid presentation service address");
  if (!signaling::valid_header_value(credentials.token)) {
    return common::fail("Invalid value for the HTTP header X-Device-Token");
  }
  if (!signaling::valid_header_value(credentials.session)) {
    return common::fail("Invalid value for the HTTP header Authorization");
  }
  signaling::HttpExchange exchange;
  exchange.url = credentials.base_url + std::string(path);
  exchange.method = std::string(method);
  // "Name:" with nothing after it would tell the HTTP layer to leave the
  // header out; "Name;" sends it empty.
  exchange.headers = {credentials.token.empty() ? std::string("X-Device-Token;") : "X-Device-Token: " + credentials.token,
                      "Authorization: Bearer " + credentials.session,
                      "X-OVRA-Client-Version: " + std::string(kClientVersion),
                      "X-OVRA-Platform: " + std::string(kPlatform)};
  if (body) {
    exchange.headers.push_back("Content-Type: application/json");
    exchange.body = std::move(*body);
  }
  // No headers of the HTTP layer's own beyond Host.
  exchange.headers.insert(exchange.headers.end(), {"Accept:", "Expect:"});
  exchange.connect_limit = limits.connect;
  exchange.total_limit = limits.total;
  exchange.max_reply_bytes = kMaxReplyBytes;
  exchange.https_only = credentials.base_url.starts_with("https://");

  auto reply = signaling::http_exchange(exchange);
  if (!reply) {
    switch (reply.error().kind) {
      case signaling::HttpFailure::Kind::TooLarge:
        return common::fail("Presentation reply too large");
      case signaling::HttpFailure::Kind::Setup:
      case signaling::HttpFailure::Kind::BodyCut:  // a reply came; its body is unreadable
        return common::fail(reply.error().cause);
      case signaling::HttpFailure::Kind::NoReply:
        break;
    }
    return common::fail("Cannot reach the presentation service", common::Error(reply.error().cause));
  }
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  if (auto text = error_reply_text(reply->body)) return common::fail(std::move(*text));
  return common::fail("Presentation service error (" + std::to_string(reply->status) + " " +
                      reason_phrase(static_cast<unsigned>(reply->status)) + ")");
}

}  // namespace

bool plain_http_allowed(std::string_view base_url) {
  return !base_url.starts_with("http://") || signaling::is_loopback_url(base_url);
}

std::optional<std::string> normalise_code(std::string_view entered) {
  std::string code;
  for (char c : entered) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) code.push_back(c);
  }
  if (code.empty() || code.size() > 12) return std::nullopt;
  return code;
}

std::string reason_phrase(unsigned status) {
  namespace http = boost::beast::http;
  // Standard phrases the HTTP library does not know.
  if (status == 103) return "Early Hints";
  if (status == 425) return "Too Early";
  // The HTTP library also names three codes of one web server (444, 499,
  // 599) that no standard defines.
  const bool registered = status != 444 && status != 499 && status != 599;
  const auto phrase = http::obsolete_reason(http::int_to_status(status));
  if (!registered || http::int_to_status(status) == http::status::unknown || phrase == "<unknown-status>") {
    return "<unknown status code>";
  }
  return std::string(phrase);
}

std::optional<std::string> error_reply_text(std::string_view body) {
  auto text = read_reply<std::string>(body, read_error);
  if (!text) return std::nullopt;
  return std::move(*text);
}

common::Result<std::vector<Invitation>> list_invitations(const Credentials& credentials, CallLimits limits) {
  auto body = call(credentials, "GET", "/api/presentations/invitations", std::nullopt, limits);
  if (!body) return std::unexpected(body.error());
  return read_reply<std::vector<Invitation>>(*body, read_invitations);
}

common::Result<Created> create_presentation(const Credentials& credentials, std::string_view title,
                                            CallLimits limits) {
  const nlohmann::json request = {{"title", title}};
  auto body = call(credentials, "POST", "/api/presentations/create", signaling::encode_body(request), limits);
  if (!body) return std::unexpected(body.error());
  return read_reply<Created>(*body, read_created);
}

common::Result<std::uint64_t> invite_attendees(const Credentials& credentials, std::string_view presentation_id,
                                               const std::vector<std::string>& device_ids,
                                               const std::vector<std::string>& emails, CallLimits limits) {
  const nlohmann::json request = {{"id", presentation_id},
                                  {"deviceIds", nlohmann::json(device_ids)},
                                  {"emails", nlohmann::json(emails)}};
  auto body = call(credentials, "POST", "/api/presentations/invite", signaling::encode_body(request), limits);
  if (!body) return std::unexpected(body.error());
  return read_reply<std::uint64_t>(*body, read_invited);
}

common::Result<Lookup> lookup_presentation(const Credentials& credentials, std::string_view code, CallLimits limits) {
  auto normal = normalise_code(code);
  if (!normal) return common::fail("Enter a presentation code");
  auto body = call(credentials, "GET", "/api/presentations/lookup?code=" + *normal, std::nullopt, limits);
  if (!body) return std::unexpected(body.error());
  return read_reply<Lookup>(*body, read_lookup);
}

common::Result<void> decline_invitation(const Credentials& credentials, std::string_view presentation_id,
                                        CallLimits limits) {
  const nlohmann::json request = {{"id", presentation_id}};
  auto body = call(credentials, "POST", "/api/presentations/decline", signaling::encode_body(request), limits);
  if (!body) return std::unexpected(body.error());
  if (auto value = connections::parse_json(*body); !value) return std::unexpected(value.error());
  return {};
}

}  // namespace telvo::presentation::hub_client
