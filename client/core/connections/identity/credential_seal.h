// Sealing of credentials that the connection library keeps in local files
// (the device token and the sign-in session token of signaling.json).
//
// A sealed value is "sealed:v1:" followed by the base64 of a 12-byte nonce,
// the ChaCha20-Poly1305 ciphertext and its 16-byte tag, under a per-user
// 32-byte key kept apart from the data folder; the field's name is bound in
// as associated data. A value without the prefix is a plain one from an
// older file: unseal hands it back unchanged, and the next save seals it.
//
//   auto sealer = CredentialSealer::for_current_user();
//   auto stored = sealer->seal(token, "token");
//   auto plain = sealer->unseal(*stored, "token");
#pragma once

#include "common/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::connections {

using CredentialKey = std::array<std::uint8_t, 32>;

class CredentialSealer {
public:
  explicit CredentialSealer(const CredentialKey& key) : key_(key) {}

  // The current user's key (see credential_key.h), created on first use.
  static common::Result<CredentialSealer> for_current_user();

  // An empty value stays empty.
  common::Result<std::string> seal(std::string_view plain, std::string_view label) const;
  common::Result<std::string> unseal(std::string_view stored, std::string_view label) const;
  static bool is_sealed(std::string_view stored);

private:
  CredentialKey key_;
};

// Where the current user's key lives.
//  - In the Secret Service (libsecret) when a session bus is reachable;
//  - otherwise, or when the keyring refuses, in a key file of mode 0600:
//    $XDG_CONFIG_HOME/telvo/credential.key (default ~/.config).
// An existing key file is always preferred, so that the choice stays stable.
common::Result<CredentialKey> current_user_credential_key();
common::Result<std::filesystem::path> credential_key_file();

}  // namespace telvo::connections
