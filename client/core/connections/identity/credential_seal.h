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
#include "connections/identity/credential_key.h"

#include <string>
#include <string_view>

namespace telvo::connections {

class CredentialSealer {
public:
  explicit CredentialSealer(const CredentialKey& key) : key_(key) {}

  // The current user's key (credential_key.h), created on first use.
  static common::Result<CredentialSealer> for_current_user();

  // An empty value stays empty.
  common::Result<std::string> seal(std::string_view plain, std::string_view label) const;
  common::Result<std::string> unseal(std::string_view stored, std::string_view label) const;
  static bool is_sealed(std::string_view stored);

private:
  CredentialKey key_;
};

}  // namespace telvo::connections
