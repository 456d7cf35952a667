// The per-user credential key on Linux: the Secret Service when a session
// bus is reachable, else a 0600 key file under the user's config folder.
#include "connections/identity/credential_seal.h"

#include "common/atomic_file.h"

#include <libsecret/secret.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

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

std::string to_hex(const CredentialKey& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<CredentialKey> from_hex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != 64) return std::nullopt;
  CredentialKey key{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

common::Result<CredentialKey> new_key() {
  CredentialKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return common::fail("Cannot create credential key");
  return key;
}

bool session_bus_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

// The key kept in the Secret Service, created there when missing; nullopt
// when the service cannot be used.
std::optional<CredentialKey> keyring_key() {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  if (found != nullptr) {
    auto key = from_hex(found);
    secret_password_free(found);
    return key;
  }
  auto key = new_key();
  if (!key) return std::nullopt;
  const std::string hex = to_hex(*key);
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Telvo credential key",
                                               hex.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error != nullptr) g_error_free(error);
  if (!stored) return std::nullopt;
  return *key;
}

}  // namespace

common::Result<std::filesystem::path> credential_key_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "telvo" / "credential.key";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config" / "telvo" / "credential.key";
  return common::fail("No folder for the credential key: neither XDG_CONFIG_HOME nor HOME is set");
}

common::Result<CredentialKey> current_user_credential_key() {
  auto file = credential_key_file();
  if (!file) return std::unexpected(file.error());
  auto read_file_key = [&]() -> common::Result<std::optional<CredentialKey>> {
    auto text = common::read_file_limited(*file, 256);
    if (!text) return std::unexpected(text.error());
    if (!text->has_value()) return std::optional<CredentialKey>{};
    auto key = from_hex(**text);
    if (!key) return common::fail("Credential key file " + file->string() + " is damaged");
    return key;
  };
  auto existing = read_file_key();
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;

  if (session_bus_reachable()) {
    if (auto key = keyring_key()) return *key;
  }

  auto key = new_key();
  if (!key) return std::unexpected(key.error());
  if (auto made = common::create_directories(file->parent_path(), 0700); !made) return std::unexpected(made.error());
  auto written = common::write_file_new(*file, to_hex(*key) + "\n", 0600);
  if (!written) {
    // Another process created the file first: its key is the one.
    auto raced = read_file_key();
    if (raced && *raced) return **raced;
    return std::unexpected(written.error());
  }
  return *key;
}

}  // namespace telvo::connections
