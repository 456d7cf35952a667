// JSON forms of the online service's account records: the signed-in
// account, a device registered to it, the start of a social sign-in and the
// update notice. Read with the strict rules of json_reader.h (unknown keys
// skipped, repeated keys refused, array form in declared order); written in
// compact declared-order form by the launcher's writers.
#pragma once

#include "common/error.h"
#include "connections/identity/device_id.h"
#include "connections/records/json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::signaling {

using connections::DeviceId;
using connections::JsonValue;

struct AccountUser {
  std::string id;
  std::string name;
  std::string email;
  std::string provider;
  friend bool operator==(const AccountUser&, const AccountUser&) = default;
};

struct RegisteredDevice {
  DeviceId id;
  std::string name;
  std::string registered_at;  // as the service sends it; not parsed
  bool online = false;
  friend bool operator==(const RegisteredDevice&, const RegisteredDevice&) = default;
};

struct SocialStart {
  std::string flow_id;
  std::string url;
};

// Every field optional; absent fields take their defaults, null is refused.
struct ClientUpdate {
  bool available = false;
  bool required = false;
  bool critical = false;
  std::string latest;
  std::string minimum;
  std::string message;
  std::string download_url;
  friend bool operator==(const ClientUpdate&, const ClientUpdate&) = default;
};

enum class ClientUpdateField { Available, Required, Critical, Latest, Minimum, Message, DownloadUrl };
// The member a key names (exact, case-sensitive), or nullopt for a key that
// the decoder skips.
std::optional<ClientUpdateField> client_update_field(std::string_view key);

// Readers of one value.
common::Result<AccountUser> read_account_user(const JsonValue& v);
// null gives none.
common::Result<std::optional<AccountUser>> read_optional_account_user(const JsonValue& v);
common::Result<RegisteredDevice> read_registered_device(const JsonValue& v);
common::Result<ClientUpdate> read_client_update(const JsonValue& v);
common::Result<std::optional<ClientUpdate>> read_optional_client_update(const JsonValue& v);

// Whole documents: exactly one JSON value with white space around it.
common::Result<AccountUser> deserialize_account_user(std::string_view json);
common::Result<RegisteredDevice> deserialize_registered_device(std::string_view json);
common::Result<SocialStart> deserialize_social_start(std::string_view json);
common::Result<ClientUpdate> deserialize_client_update(std::string_view json);

// The `devices` array of the account-devices answer; one bad element fails
// the whole list.
common::Result<std::vector<RegisteredDevice>> visit_registered_devices(const JsonValue& array);

}  // namespace telvo::signaling

namespace telvo::launcher {

// Compact declared-order writers; they append to `out`.
void write_account_user(std::string& out, const signaling::AccountUser& user);
void write_registered_device(std::string& out, const signaling::RegisteredDevice& device);
void write_client_update(std::string& out, const signaling::ClientUpdate& update);

}  // namespace telvo::launcher
