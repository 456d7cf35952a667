#include "connections/identity/credential_key.h"

#include "common/atomic_file.h"

#include <openssl/rand.h>

#include <optional>
#include <string>
#include <string_view>

namespace telvo::connections {
namespace {

using common::Result;
namespace fs = std::filesystem;

constexpr std::string_view kKeyringPlace = "keyring";
constexpr std::string_view kFilePlace = "file";

std::string to_hex(const CredentialKey& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Only line ends at the end, unlike connections::trim_ascii: a record is one
// line as an editor saves it, and any other white space around its value
// is part of the value, which then does not match and is reported damaged.
std::string_view trim_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

Result<CredentialKey> new_key() {
  CredentialKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return common::fail("Cannot create credential key");
  return key;
}

fs::path place_file(const fs::path& key_file) { return key_file.parent_path() / "credential.place"; }

// The recorded place ("keyring" or "file"); nullopt when nothing was recorded.
Result<std::optional<std::string>> read_place(const fs::path& key_file) {
  const auto path = place_file(key_file);
  auto text = common::read_file_limited(path, 64);
  if (!text) return std::unexpected(text.error());
  if (!text->has_value()) return std::optional<std::string>{};
  const std::string place(trim_line_end(**text));
  if (place != kKeyringPlace && place != kFilePlace) {
    return common::fail("Credential key record " + path.string() + " is damaged");
  }
  return std::optional<std::string>(place);
}

Result<void> record_place(const fs::path& key_file, std::string_view place) {
  return common::write_file_atomic(place_file(key_file), std::string(place) + "\n", 0600);
}

// The key file's key; nullopt when the file does not exist.
Result<std::optional<CredentialKey>> read_key_file(const fs::path& key_file) {
  auto text = common::read_file_limited(key_file, 256);
  if (!text) return std::unexpected(text.error());
  if (!text->has_value()) return std::optional<CredentialKey>{};
  auto key = credential_key_from_hex(**text);
  if (!key) return common::fail("Credential key file " + key_file.string() + " is damaged");
  return key;
}

Result<CredentialKey> from_recorded_keyring(CredentialKeyring& keyring) {
  auto found = keyring.lookup();
  switch (found.state) {
    case CredentialKeyring::State::Found: return found.key;
    case CredentialKeyring::State::Unreachable:
      return common::fail(
          "The credential key is kept in the desktop keyring, which cannot be reached; stored credentials stay "
          "sealed until it can");
    case CredentialKeyring::State::Absent:
      return common::fail("The desktop keyring no longer holds the credential key; stored credentials cannot be "
                          "unsealed");
    case CredentialKeyring::State::Damaged: break;
  }
  return common::fail("The credential key in the desktop keyring is damaged");
}

Result<CredentialKey> from_recorded_file(const fs::path& key_file) {
  auto key = read_key_file(key_file);
  if (!key) return std::unexpected(key.error());
  if (!*key) {
    return common::fail("Credential key file " + key_file.string() +
                        " is missing; stored credentials cannot be unsealed");
  }
  return **key;
}

// No place recorded yet: adopt a key that an earlier run left, else make one
// (in the keyring when it takes it, else in the key file), then record it.
Result<CredentialKey> first_choice(const fs::path& key_file, CredentialKeyring& keyring) {
  auto existing = read_key_file(key_file);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    if (auto recorded = record_place(key_file, kFilePlace); !recorded) return std::unexpected(recorded.error());
    return **existing;
  }
  auto found = keyring.lookup();
  if (found.state == CredentialKeyring::State::Found) {
    if (auto recorded = record_place(key_file, kKeyringPlace); !recorded) return std::unexpected(recorded.error());
    return found.key;
  }
  auto key = new_key();
  if (!key) return std::unexpected(key.error());
  // A damaged keyring entry is left alone: the key goes to the file then.
  if (found.state == CredentialKeyring::State::Absent && keyring.store(*key)) {
    if (auto recorded = record_place(key_file, kKeyringPlace); !recorded) return std::unexpected(recorded.error());
    return *key;
  }
  if (auto written = common::write_file_new(key_file, to_hex(*key) + "\n", 0600); !written) {
    return std::unexpected(written.error());
  }
  if (auto recorded = record_place(key_file, kFilePlace); !recorded) return std::unexpected(recorded.error());
  return *key;
}

}  // namespace

std::optional<CredentialKey> credential_key_from_hex(std::string_view text) {
  text = trim_line_end(text);
  if (text.size() != 64) return std::nullopt;
  CredentialKey key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::string credential_key_to_hex(const CredentialKey& key) { return to_hex(key); }

Result<CredentialKey> choose_credential_key(const fs::path& key_file, CredentialKeyring& keyring) {
  if (auto made = common::create_directories(key_file.parent_path(), 0700); !made) {
    return std::unexpected(made.error());
  }
  // One process at a time makes the first choice; the others then read it.
  auto lock = common::FileLock::acquire(key_file.parent_path() / "credential.lock");
  if (!lock) return std::unexpected(lock.error());
  auto place = read_place(key_file);
  if (!place) return std::unexpected(place.error());
  if (!*place) return first_choice(key_file, keyring);
  if (**place == kKeyringPlace) return from_recorded_keyring(keyring);
  return from_recorded_file(key_file);
}

Result<CredentialKey> current_user_credential_key() {
  auto file = credential_key_file();
  if (!file) return std::unexpected(file.error());
  return choose_credential_key(*file, desktop_keyring());
}

}  // namespace telvo::connections
