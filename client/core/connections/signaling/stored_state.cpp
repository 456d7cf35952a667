#include "connections/signaling/stored_state.h"

#include "common/atomic_file.h"
#include "connections/identity/data_dir.h"
#include "connections/records/file_read.h"
#include "connections/records/json_writer.h"

namespace telvo::signaling {
namespace {

using common::Result;
using connections::RecordFields;

constexpr std::string_view kStoredKeys[] = {"address", "token", "id", "auth_session", "user",
                                            "last_account_name", "last_account_email", "machine_binding"};

Result<StoredSignaling> read_stored(const JsonValue& v) {
  auto f = RecordFields::gather(v, "StoredSignaling", kStoredKeys);
  if (!f) return std::unexpected(f.error());
  StoredSignaling s;
  TELVO_TAKE(s.address, f->text_or(0, ""));
  TELVO_TAKE(s.token, f->text_or(1, ""));
  if (const JsonValue* id = f->get(2); id != nullptr && !id->is_null()) TELVO_TAKE(s.id, f->device_id(2));
  TELVO_TAKE(s.auth_session, f->text_or(3, ""));
  TELVO_TAKE(s.user, f->optional_field<AccountUser>(4, read_account_user));
  TELVO_TAKE(s.last_account_name, f->text_or(5, ""));
  TELVO_TAKE(s.last_account_email, f->text_or(6, ""));
  TELVO_TAKE(s.machine_binding, f->text_or(7, ""));
  return s;
}

std::filesystem::path state_path(const std::filesystem::path& data_dir) {
  return connections::config_dir(data_dir) / "signaling.json";
}

// The file's bytes under its size limit; nullopt when absent.
Result<std::optional<std::string>> read_state_bytes(const std::filesystem::path& data_dir) {
  return connections::read_file_capped(state_path(data_dir), kMaxStateFileBytes, "Signaling configuration too large");
}

}  // namespace

std::filesystem::path state_lock_path(const std::filesystem::path& data_dir) {
  return connections::config_dir(data_dir) / "signaling.lock";
}

std::optional<StoredSignalingField> stored_signaling_field(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kStoredKeys); ++i) {
    if (key == kStoredKeys[i]) return static_cast<StoredSignalingField>(i);
  }
  return std::nullopt;
}

Result<StoredSignaling> deserialize_stored_signaling(std::string_view json) {
  return connections::parse_record<StoredSignaling>(json, read_stored);
}

void write_stored_signaling(std::string& out, const StoredSignaling& s) {
  connections::ObjectWriter w(out);
  w.text("auth_session", s.auth_session);
  if (s.id) w.text("id", s.id->text());
  else w.null("id");
  w.text("machine_binding", s.machine_binding);
  w.text("token", s.token);
  if (s.user) {
    w.key("user");
    connections::ObjectWriter u(out);
    u.text("email", s.user->email);
    u.text("id", s.user->id);
    u.text("name", s.user->name);
    u.text("provider", s.user->provider);
    u.close();
  } else {
    w.null("user");
  }
  w.close();
}

Result<std::optional<StoredSignaling>> read_state_file_sealed(const std::filesystem::path& data_dir) {
  auto bytes = read_state_bytes(data_dir);
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->has_value()) return std::optional<StoredSignaling>{};
  auto state = deserialize_stored_signaling(**bytes);
  if (!state) return common::fail("Cannot read " + state_path(data_dir).string(), state.error());
  return std::optional<StoredSignaling>(std::move(*state));
}

Result<std::optional<StoredSignaling>> read_state_file(const std::filesystem::path& data_dir,
                                                       const connections::CredentialSealer& sealer) {
  auto state = read_state_file_sealed(data_dir);
  if (!state || !state->has_value()) return state;
  // The error names the field, never the value.
  for (auto [field, name] : {std::pair{&StoredSignaling::token, "token"},
                             std::pair{&StoredSignaling::auth_session, "auth_session"}}) {
    auto plain = sealer.unseal((**state).*field, name);
    if (!plain) return common::fail(std::string("Cannot unseal `") + name + "` of signaling.json", plain.error());
    (**state).*field = std::move(*plain);
  }
  return state;
}

Result<std::optional<DeviceId>> read_stored_remote_id(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(state_path(data_dir), ec)) return std::optional<DeviceId>{};
  auto lock = common::FileLock::acquire(state_lock_path(data_dir));
  if (!lock) return std::unexpected(lock.error());
  auto bytes = read_state_bytes(data_dir);
  if (!bytes) return std::unexpected(bytes.error());
  if (!bytes->has_value()) return std::optional<DeviceId>{};
  auto state = deserialize_stored_signaling(**bytes);
  if (!state) return common::fail("Cannot read " + state_path(data_dir).string(), state.error());
  if (state->id && state->id->is_remote_id()) return state->id;
  return std::optional<DeviceId>{};
}

Result<void> write_state_file(const std::filesystem::path& data_dir, const StoredSignaling& state,
                              const connections::CredentialSealer& sealer) {
  StoredSignaling sealed = state;
  for (auto [field, name] : {std::pair{&StoredSignaling::token, "token"},
                             std::pair{&StoredSignaling::auth_session, "auth_session"}}) {
    auto value = sealer.seal(state.*field, name);
    if (!value) return std::unexpected(value.error());
    sealed.*field = std::move(*value);
  }
  std::string text;
  write_stored_signaling(text, sealed);
  // A file the reader would refuse must never replace a readable one.
  if (text.size() > kMaxStateFileBytes) return common::fail("Signaling configuration too large");

  const auto dir = connections::config_dir(data_dir);
  if (auto opened = connections::open_data_dir(data_dir); !opened) return std::unexpected(opened.error());
  if (auto made = common::create_directories(dir, 0700); !made) return std::unexpected(made.error());
  auto existing = read_state_bytes(data_dir);
  if (!existing) return std::unexpected(existing.error());
  if (existing->has_value()) {
    if (auto old = deserialize_stored_signaling(**existing); !old) {
      return common::fail("Cannot read " + state_path(data_dir).string() + "; refusing to overwrite it", old.error());
    }
  }
  return common::write_file_atomic(state_path(data_dir), text, 0600);
}

}  // namespace telvo::signaling
