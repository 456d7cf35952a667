/*
 * Loads, merges and saves the online service client's state, which is split between a state file
 * and three settings in the local store. Loading and saving both take the state lock, read the
 * disk afresh, settle each field in memory, write, and then record a snapshot of the result. The
 * next save compares the client with that snapshot to tell its own changes from those of another
 * process. A client has to come from a load before it can be saved, because the load sets its data
 * folder.
 */
#include "connections/signaling/client.h"

#include "common/atomic_file.h"
#include "connections/identity/credential_seal.h"
#include "connections/identity/data_dir.h"
#include "connections/records/file_read.h"
#include "connections/signaling/origin.h"
#include "connections/signaling/stored_state.h"
#include "connections/store/local_store.h"
#include "connections/store/settings.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace telvo::signaling {
namespace {

// These strings are the keys of stored settings; a value saved under one key reads as missing once
// the key changes.
constexpr const char* kAddressKey = "signaling.address";
constexpr const char* kLastNameKey = "account.last_name";
constexpr const char* kLastEmailKey = "account.last_email";

// The id line of the machine-id file: line ends, spaces and tabs at its end,
// spaces and tabs at its start. Unlike connections::trim_ascii it keeps form
// feeds, vertical tabs and a leading CR: the result is this machine's
// binding to its account, so it stays exactly what it always was for every
// file, odd ones too.
std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
  return s.substr(start);
}

// Gives the first line of the id file, trimmed. A file that is missing, empty or starts with a
// blank line gives the empty text, which makes machine_binding() use a host name instead.
std::string machine_id() {
  const char* override_path = std::getenv("TELVO_MACHINE_ID_FILE");
  std::ifstream in(override_path != nullptr ? override_path : "/etc/machine-id");
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return trim_line(line);
}

// Each optional keeps "absent" apart from "present but empty": without a file load_state starts a
// new identity, and without a name or email setting it takes the file's copy.
struct DiskState {
  std::optional<StoredSignaling> file;
  std::optional<std::string> address;
  std::optional<std::string> last_name;
  std::optional<std::string> last_email;
};

// The callers hold the state lock, so no other save that takes it can fall between reading the
// file and reading the settings.
common::Result<DiskState> read_disk(const std::filesystem::path& data_dir, const connections::CredentialSealer& sealer) {
  DiskState disk;
  auto file = read_state_file(data_dir, sealer);
  if (!file) return std::unexpected(file.error());
  disk.file = std::move(*file);
  const auto store = sqlite::LocalStore::create(data_dir);
  // Each slot points into `disk`, so assigning through it fills the field that belongs to the key.
  // The first setting that cannot be read ends the whole read.
  for (auto [key, slot] : {std::pair{kAddressKey, &disk.address}, std::pair{kLastNameKey, &disk.last_name},
                           std::pair{kLastEmailKey, &disk.last_email}}) {
    auto value = sqlite::get_setting(store, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  return disk;
}

// The address and the last account name and email are not copied, because their values are saved
// as settings. load_state turns to the file's copies only when a setting is missing or, for the
// address, empty.
StoredSignaling file_fields(const SignalingClient& c) {
  StoredSignaling s;
  s.token = c.token;
  s.id = c.id;
  s.auth_session = c.auth_session;
  s.user = c.user;
  s.machine_binding = c.machine_binding;
  return s;
}

PersistedSignaling snapshot(const SignalingClient& c) {
  PersistedSignaling p;
  p.address = c.address;
  p.token = c.token;
  p.id = c.id;
  p.auth_session = c.auth_session;
  p.user = c.user;
  p.last_account_name = c.last_account_name;
  p.last_account_email = c.last_account_email;
  p.machine_binding = c.machine_binding;
  // All three count as present because a snapshot follows a successful write, and by then each
  // setting was either written or found on disk.
  p.address_setting = p.last_name_setting = p.last_email_setting = true;
  return p;
}

// Writes the settings in `pairs`, then the state file; the caller holds the
// lock. A settings failure leaves the file alone.
Result<void> write_locked(const SignalingClient& c, const std::vector<std::pair<std::string, std::string>>& pairs,
                          const connections::CredentialSealer& sealer) {
  if (!pairs.empty()) {
    if (auto put = sqlite::put_settings(sqlite::LocalStore::create(c.data_dir), pairs); !put) {
      return std::unexpected(put.error());
    }
  }
  if (auto written = write_state_file(c.data_dir, file_fields(c), sealer); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

// Writes all three settings without comparing, since load_state has just settled every value under
// the same lock.
Result<void> write_all_locked(SignalingClient& c, const connections::CredentialSealer& sealer) {
  auto done = write_locked(c,
                           {{kAddressKey, c.address},
                            {kLastNameKey, c.last_account_name},
                            {kLastEmailKey, c.last_account_email}},
                           sealer);
  if (!done) return done;
  c.persisted = snapshot(c);
  return {};
}

// Takes the state lock after making the config folder.
common::Result<common::FileLock> lock_state(const std::filesystem::path& data_dir) {
  if (auto made = common::create_directories(connections::config_dir(data_dir), 0700); !made) {
    return std::unexpected(made.error());
  }
  return common::FileLock::acquire(state_lock_path(data_dir));
}

}  // namespace

// The prefixes keep a machine id and a host name from ever giving the same binding. The result has
// to stay the same between runs: load_state takes a different binding for another machine and
// drops the sign-in. A COMPUTERNAME that is set but empty still wins over HOSTNAME.
std::string machine_binding() {
  std::string id = machine_id();
  if (!id.empty()) return "windows:" + id;
  std::string host;
  if (const char* name = std::getenv("COMPUTERNAME"); name != nullptr) host = name;
  else if (const char* name2 = std::getenv("HOSTNAME"); name2 != nullptr) host = name2;
  else host = "unknown-host";
  return "fallback:windows:" + host;
}

std::string new_device_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so each turn requests only the
  // part still unfilled.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the system's random source no token can be made safely.
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // The high half goes first, so the byte 0x3c becomes "3c" and 32 bytes become 64 characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Result<SignalingClient> open_client(const std::filesystem::path& data_dir) {
  return load_state(data_dir, machine_binding());
}

// The lock is held until the function returns, so reading, deciding and writing back are one step
// for other processes that take it. Nothing is written when an earlier step fails.
Result<SignalingClient> load_state(const std::filesystem::path& data_dir, std::string_view binding) {
  if (binding.empty() || binding.size() > kMaxBindingBytes) return fail("Invalid device binding");
  auto sealer = connections::CredentialSealer::for_current_user();
  if (!sealer) return std::unexpected(sealer.error());
  auto lock = lock_state(data_dir);
  if (!lock) return std::unexpected(lock.error());
  auto disk = read_disk(data_dir, *sealer);
  if (!disk) return std::unexpected(disk.error());

  SignalingClient c;
  c.data_dir = data_dir;
  auto installed = installed_origin();
  if (!installed) return std::unexpected(installed.error());

  // Without a state file the settings are not consulted: the address is the installed origin or
  // the default, and the token is new.
  if (!disk->file) {
    auto address = normalize_origin(installed->value_or(std::string(kDefaultAddress)));
    if (!address) return std::unexpected(address.error());
    c.address = std::move(*address);
    c.token = new_device_token();
    c.machine_binding = std::string(binding);
  } else {
    const StoredSignaling& file = *disk->file;
    // The first non-empty address wins: the setting, then the file, then the default.
    std::string address = disk->address && !disk->address->empty() ? *disk->address
                          : !file.address.empty()                   ? file.address
                                                                    : std::string(kDefaultAddress);
    auto normalized = normalize_origin(address);
    if (!normalized) return std::unexpected(normalized.error());
    c.address = std::move(*normalized);
    c.token = file.token.empty() ? new_device_token() : file.token;
    // Unlike the address, an empty name or email setting counts as a value and is not replaced by
    // the file's copy.
    c.last_account_name = disk->last_name ? *disk->last_name : file.last_account_name;
    c.last_account_email = disk->last_email ? *disk->last_email : file.last_account_email;
    c.auth_session = file.auth_session;
    c.id = file.id;
    c.user = file.user;
    c.machine_binding = std::string(binding);
    // A file without a binding is not a mismatch; it keeps its token and sign-in and gains the
    // present binding.
    if (!file.machine_binding.empty() && file.machine_binding != binding) {
      // Another machine's state (a copied data folder): this installation
      // gets an identity of its own.
      c.token = new_device_token();
      c.id.reset();
      c.auth_session.clear();
      c.user.reset();
    }
    // Applied last, so an installed origin replaces the stored address on every load.
    if (*installed) {
      auto adopted = normalize_origin(**installed);
      if (!adopted) return std::unexpected(adopted.error());
      c.address = std::move(*adopted);
    }
  }
  // Saved even when nothing differs, so that a new token is on disk before a caller can use it.
  if (auto saved = write_all_locked(c, *sealer); !saved) return std::unexpected(saved.error());
  return c;
}

// A three-way merge between the snapshot, this client and the disk. The merged values end up in
// `c` as well as on disk.
Result<void> save_state(SignalingClient& c) {
  // A client that was never loaded has no folder; writing would land in the
  // working folder.
  if (c.data_dir.empty()) return fail("Signaling client has no data folder");
  auto sealer = connections::CredentialSealer::for_current_user();
  if (!sealer) return std::unexpected(sealer.error());
  auto lock = lock_state(c.data_dir);
  if (!lock) return std::unexpected(lock.error());
  auto disk = read_disk(c.data_dir, *sealer);
  if (!disk) return std::unexpected(disk.error());

  // Start from what is on disk now and put in only what this client changed.
  const PersistedSignaling& was = c.persisted;
  if (disk->file) {
    const StoredSignaling& f = *disk->file;
    // A field equal to the snapshot was not touched here, so the disk's value replaces it; a
    // changed field stays, even if another process changed it too. An empty token or binding on
    // disk is never adopted, but an empty session, ID or user is, so a sign-out elsewhere reaches
    // this client.
    if (c.token == was.token && !f.token.empty()) c.token = f.token;
    if (c.id == was.id) c.id = f.id;
    if (c.auth_session == was.auth_session) c.auth_session = f.auth_session;
    if (c.user == was.user) c.user = f.user;
    if (c.machine_binding == was.machine_binding && !f.machine_binding.empty()) c.machine_binding = f.machine_binding;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto merge_setting = [&pairs](const char* key, std::string& value, const std::string& old, bool was_present,
                                      const std::optional<std::string>& now) {
    // With "A" in the snapshot and "B" on disk, a client still holding "A" takes "B" and writes
    // nothing, while one holding "C" writes "C". A setting absent from the snapshot or the disk is
    // written in any case.
    if (value != old || !was_present || !now) {
      pairs.emplace_back(key, value);
    } else {
      value = *now;
    }
  };
  merge_setting(kAddressKey, c.address, was.address, was.address_setting, disk->address);
  merge_setting(kLastNameKey, c.last_account_name, was.last_account_name, was.last_name_setting, disk->last_name);
  merge_setting(kLastEmailKey, c.last_account_email, was.last_account_email, was.last_email_setting,
                disk->last_email);

  if (auto written = write_locked(c, pairs, *sealer); !written) return written;
  // Reached only after both writes succeeded; after a failure the old snapshot stays, and the next
  // save still sees this client's changes as unsaved.
  c.persisted = snapshot(c);
  return {};
}

Result<void> set_address(SignalingClient& client, std::string_view text) {
  auto normalized = normalize_origin(text);
  if (!normalized) return std::unexpected(normalized.error());
  client.address = std::move(*normalized);
  // The ID was assigned by the service at the old address. Clearing it also makes it differ from a
  // snapshot that held one, so the save does not take it back from disk.
  client.id.reset();
  return save_state(client);
}

}  // namespace telvo::signaling
