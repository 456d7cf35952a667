#include "connections/records/account.h"

#include "connections/records/json_writer.h"

namespace telvo::signaling {
namespace {

using common::Result;
using connections::parse_record;
using connections::RecordFields;

constexpr std::string_view kAccountUserKeys[] = {"id", "name", "email", "provider"};
constexpr std::string_view kRegisteredDeviceKeys[] = {"id", "name", "registeredAt", "online"};
constexpr std::string_view kSocialStartKeys[] = {"flowId", "url"};
constexpr std::string_view kClientUpdateKeys[] = {"available", "required", "critical", "latest",
                                                  "minimum",   "message",  "downloadUrl"};

Result<SocialStart> read_social_start(const JsonValue& v) {
  auto f = RecordFields::gather(v, "SocialStart", kSocialStartKeys);
  if (!f) return std::unexpected(f.error());
  SocialStart s;
  TELVO_TAKE(s.flow_id, f->text(0));
  TELVO_TAKE(s.url, f->text(1));
  return s;
}

}  // namespace

std::optional<ClientUpdateField> client_update_field(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kClientUpdateKeys); ++i) {
    if (key == kClientUpdateKeys[i]) return static_cast<ClientUpdateField>(i);
  }
  return std::nullopt;
}

Result<AccountUser> read_account_user(const JsonValue& v) {
  auto f = RecordFields::gather(v, "AccountUser", kAccountUserKeys);
  if (!f) return std::unexpected(f.error());
  AccountUser u;
  TELVO_TAKE(u.id, f->text(0));
  TELVO_TAKE(u.name, f->text(1));
  TELVO_TAKE(u.email, f->text(2));
  TELVO_TAKE(u.provider, f->text(3));
  return u;
}

Result<std::optional<AccountUser>> read_optional_account_user(const JsonValue& v) {
  return connections::read_optional<AccountUser>(v, read_account_user);
}

Result<RegisteredDevice> read_registered_device(const JsonValue& v) {
  auto f = RecordFields::gather(v, "RegisteredDevice", kRegisteredDeviceKeys);
  if (!f) return std::unexpected(f.error());
  RegisteredDevice d;
  TELVO_TAKE(d.id, f->device_id(0));
  TELVO_TAKE(d.name, f->text(1));
  TELVO_TAKE(d.registered_at, f->text(2));
  TELVO_TAKE(d.online, f->field<bool>(3, connections::read_flag));
  return d;
}

Result<ClientUpdate> read_client_update(const JsonValue& v) {
  auto f = RecordFields::gather(v, "ClientUpdate", kClientUpdateKeys);
  if (!f) return std::unexpected(f.error());
  ClientUpdate u;
  TELVO_TAKE(u.available, f->flag_or(0, false));
  TELVO_TAKE(u.required, f->flag_or(1, false));
  TELVO_TAKE(u.critical, f->flag_or(2, false));
  TELVO_TAKE(u.latest, f->text_or(3, ""));
  TELVO_TAKE(u.minimum, f->text_or(4, ""));
  TELVO_TAKE(u.message, f->text_or(5, ""));
  TELVO_TAKE(u.download_url, f->text_or(6, ""));
  return u;
}

Result<std::optional<ClientUpdate>> read_optional_client_update(const JsonValue& v) {
  return connections::read_optional<ClientUpdate>(v, read_client_update);
}

Result<AccountUser> deserialize_account_user(std::string_view json) {
  return parse_record<AccountUser>(json, read_account_user);
}
Result<RegisteredDevice> deserialize_registered_device(std::string_view json) {
  return parse_record<RegisteredDevice>(json, read_registered_device);
}
Result<SocialStart> deserialize_social_start(std::string_view json) {
  return parse_record<SocialStart>(json, read_social_start);
}
Result<ClientUpdate> deserialize_client_update(std::string_view json) {
  return parse_record<ClientUpdate>(json, read_client_update);
}

Result<std::vector<RegisteredDevice>> visit_registered_devices(const JsonValue& array) {
  return connections::read_list<RegisteredDevice>(array, read_registered_device);
}

}  // namespace telvo::signaling

namespace telvo::launcher {

void write_account_user(std::string& out, const signaling::AccountUser& u) {
  connections::ObjectWriter w(out);
  w.text("id", u.id);
  w.text("name", u.name);
  w.text("email", u.email);
  w.text("provider", u.provider);
  w.close();
}

void write_registered_device(std::string& out, const signaling::RegisteredDevice& d) {
  connections::ObjectWriter w(out);
  w.text("id", d.id.text());
  w.text("name", d.name);
  w.text("registeredAt", d.registered_at);
  w.flag("online", d.online);
  w.close();
}

void write_client_update(std::string& out, const signaling::ClientUpdate& u) {
  connections::ObjectWriter w(out);
  w.flag("available", u.available);
  w.flag("required", u.required);
  w.flag("critical", u.critical);
  w.text("latest", u.latest);
  w.text("minimum", u.minimum);
  w.text("message", u.message);
  w.text("downloadUrl", u.download_url);
  w.close();
}

}  // namespace telvo::launcher
