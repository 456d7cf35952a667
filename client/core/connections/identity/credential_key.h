// The per-user credential key and where it lives.
//
// The key is kept in one of two places: the desktop keyring (the Secret
// Service on Linux) or a 0600 key file, $XDG_CONFIG_HOME/telvo/credential.key
// (default ~/.config). The first run records its choice in a small 0600 file
// beside the key file, credential.place ("keyring" or "file"); every later
// run reads the key from the recorded place only. A recorded place that
// cannot give the key is a failure that says so: nothing is re-keyed, so the
// credentials sealed under the key stay as they are and open again once the
// place can be reached. A new key is made only when no place was ever
// recorded (an older key file, or an older keyring entry, is adopted first).
#pragma once

#include "common/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::connections {

using CredentialKey = std::array<std::uint8_t, 32>;

// The keyring side of the choice; tests give a double of their own.
class CredentialKeyring {
public:
  enum class State { Unreachable, Absent, Found, Damaged };
  struct Lookup {
    State state = State::Unreachable;
    CredentialKey key{};
  };
  virtual ~CredentialKeyring() = default;
  virtual Lookup lookup() = 0;
  // false when the keyring is unreachable or refuses the entry.
  virtual bool store(const CredentialKey& key) = 0;
};

// The key for the key file `key_file` (its folder also holds the place
// record and a lock file) and `keyring`; see above for the choice.
common::Result<CredentialKey> choose_credential_key(const std::filesystem::path& key_file,
                                                    CredentialKeyring& keyring);

// The stored text form of a key: 64 lower-case hex digits (a final line
// feed is allowed when reading).
std::optional<CredentialKey> credential_key_from_hex(std::string_view text);
std::string credential_key_to_hex(const CredentialKey& key);

// The current user's key file path and desktop keyring.
common::Result<std::filesystem::path> credential_key_file();
CredentialKeyring& desktop_keyring();

// choose_credential_key(credential_key_file(), desktop_keyring()).
common::Result<CredentialKey> current_user_credential_key();

}  // namespace telvo::connections
