// The desktop keyring on Linux: the Secret Service (libsecret), reached
// through the session bus named by DBUS_SESSION_BUS_ADDRESS.
#include "connections/identity/credential_key.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace telvo::connections {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.telvo.CredentialKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kPurpose = "stored-credentials";

bool session_bus_set() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

class SecretServiceKeyring final : public CredentialKeyring {
public:
  Lookup lookup() override {
    if (!session_bus_set()) return {};
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error != nullptr) {
      g_error_free(error);
      return {};
    }
    if (found == nullptr) return {State::Absent, {}};
    auto key = credential_key_from_hex(found);
    secret_password_free(found);
    if (!key) return {State::Damaged, {}};
    return {State::Found, *key};
  }

  bool store(const CredentialKey& key) override {
    if (!session_bus_set()) return false;
    GError* error = nullptr;
    const std::string hex = credential_key_to_hex(key);
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Telvo credential key",
                                                 hex.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error != nullptr) g_error_free(error);
    return stored != FALSE;
  }
};

}  // namespace

common::Result<std::filesystem::path> credential_key_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "telvo" / "credential.key";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "telvo" / "credential.key";
  return common::fail("No folder for the credential key: neither XDG_CONFIG_HOME nor HOME is set");
}

CredentialKeyring& desktop_keyring() {
  static SecretServiceKeyring keyring;
  return keyring;
}

}  // namespace telvo::connections
