// The signaling client's saved state: config/signaling.json under the data
// folder, guarded by config/signaling.lock.
//
// File form: compact JSON, keys in byte order at both levels, exactly
// auth_session, id, machine_binding, token, user. token and auth_session are
// kept sealed for the current user (credential_seal.h); plain values of
// older files are read as they are and sealed at the next save. The file is
// written with mode 0600 through a temporary file and a rename.
#pragma once

#include "common/error.h"
#include "connections/records/account.h"
#include "connections/identity/credential_seal.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling {

struct StoredSignaling {
  std::string address;  // read from older files only; the setting signaling.address holds it now
  std::string token;
  std::optional<DeviceId> id;
  std::string auth_session;
  std::optional<AccountUser> user;
  std::string last_account_name;   // read only, as address
  std::string last_account_email;  // read only, as address
  std::string machine_binding;
  friend bool operator==(const StoredSignaling&, const StoredSignaling&) = default;
};

enum class StoredSignalingField {
  Address, Token, Id, AuthSession, User, LastAccountName, LastAccountEmail, MachineBinding
};
std::optional<StoredSignalingField> stored_signaling_field(std::string_view key);

// The most a file of plain values may hold (8191 bytes). The credentials are
// kept sealed, which makes them about a third longer, so the file itself may
// be larger: kMaxStateFileBytes covers the sealed form of every plain file
// within the first limit. A larger file is refused on reading, and a save
// that would write one is refused (keeping the old file), both with
// "Signaling configuration too large".
inline constexpr std::size_t kMaxPlainStateFileBytes = 8191;
// The length of a sealed value of `plain` bytes: the prefix "sealed:v1:" and
// the base64 of nonce (12), ciphertext and tag (16).
constexpr std::size_t sealed_length(std::size_t plain) { return 10 + 4 * ((12 + plain + 16 + 2) / 3); }
inline constexpr std::size_t kMaxStateFileBytes = 12288;
// Sealing splits the plain bytes over two values; each pays its own prefix,
// nonce, tag and padding.
static_assert(kMaxPlainStateFileBytes + (sealed_length(kMaxPlainStateFileBytes) - kMaxPlainStateFileBytes) +
                      sealed_length(0) + 4 <=
                  kMaxStateFileBytes,
              "the reader's limit covers the sealed form of every plain state file");

// Decodes the file content; the credential fields come back as stored
// (sealed or plain).
common::Result<StoredSignaling> deserialize_stored_signaling(std::string_view json);
// The file form of `state`, its values written as given (no final line feed).
void write_stored_signaling(std::string& out, const StoredSignaling& state);

// The lock file that orders every read-and-write of the state file.
std::filesystem::path state_lock_path(const std::filesystem::path& data_dir);

// Reads config/signaling.json and unseals its credentials; nullopt when the
// file does not exist. The caller holds the state lock.
common::Result<std::optional<StoredSignaling>> read_state_file(const std::filesystem::path& data_dir,
                                                               const connections::CredentialSealer& sealer);
// Reads config/signaling.json leaving token and auth_session as stored:
// the plain fields (id, machine_binding, user) need no credential key, so
// the Remote ID can be shown while the key cannot be reached. The caller
// holds the state lock.
common::Result<std::optional<StoredSignaling>> read_state_file_sealed(const std::filesystem::path& data_dir);
// The Remote ID of the state file, read under the state lock without
// unsealing anything (the ID is not a secret); nullopt without a file or
// without a Remote ID.
common::Result<std::optional<DeviceId>> read_stored_remote_id(const std::filesystem::path& data_dir);

// Seals the credentials and replaces config/signaling.json (mode 0600). A
// present file that does not decode is never overwritten, and a state whose
// file would pass kMaxStateFileBytes is refused ("Signaling configuration too
// large") with the old file kept. The caller holds
// the state lock.
common::Result<void> write_state_file(const std::filesystem::path& data_dir, const StoredSignaling& state,
                                      const connections::CredentialSealer& sealer);

}  // namespace telvo::signaling
