#include "connections/identity/credentials.h"

#include "connections/records/json_writer.h"

namespace telvo::signaling {
namespace {

using common::Result;
using connections::JsonValue;
using connections::RecordFields;

constexpr std::string_view kRelayKeys[] = {"url", "token", "session_id", "role"};
constexpr std::string_view kPresentationKeys[] = {"base_url", "token", "session"};

}  // namespace

Result<RelayCredentials> deserialize_relay_credentials(const JsonValue& v) {
  auto f = RecordFields::gather(v, "RelayCredentials", kRelayKeys);
  if (!f) return std::unexpected(f.error());
  RelayCredentials c;
  TELVO_TAKE(c.url, f->text(0));
  TELVO_TAKE(c.token, f->text(1));
  TELVO_TAKE(c.session_id, f->text(2));
  TELVO_TAKE(c.role, f->text(3));
  return c;
}

Result<PresentationCredentials> deserialize_presentation_credentials(const JsonValue& v) {
  auto f = RecordFields::gather(v, "PresentationCredentials", kPresentationKeys);
  if (!f) return std::unexpected(f.error());
  PresentationCredentials c;
  TELVO_TAKE(c.base_url, f->text(0));
  TELVO_TAKE(c.token, f->text(1));
  TELVO_TAKE(c.session, f->text(2));
  return c;
}

Result<std::optional<RelayCredentials>> read_optional_relay(const JsonValue* v) {
  if (v == nullptr) return std::optional<RelayCredentials>{};
  return connections::read_optional<RelayCredentials>(*v, deserialize_relay_credentials);
}

Result<RelayCredentials> parse_relay_credentials(std::string_view json) {
  return connections::parse_record<RelayCredentials>(json, deserialize_relay_credentials);
}

Result<PresentationCredentials> parse_presentation_credentials(std::string_view json) {
  return connections::parse_record<PresentationCredentials>(json, deserialize_presentation_credentials);
}

}  // namespace telvo::signaling

namespace telvo::launcher {

void write_relay_credentials(std::string& out, const signaling::RelayCredentials& c) {
  connections::ObjectWriter w(out);
  w.text("url", c.url);
  w.text("token", c.token);
  w.text("session_id", c.session_id);
  w.text("role", c.role);
  w.close();
}

void write_presentation_credentials(std::string& out, const signaling::PresentationCredentials& c) {
  connections::ObjectWriter w(out);
  w.text("base_url", c.base_url);
  w.text("token", c.token);
  w.text("session", c.session);
  w.close();
}

}  // namespace telvo::launcher
