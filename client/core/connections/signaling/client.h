// The online service's client: its state (config/signaling.json and three
// settings of the connection library), and the one HTTP exchange on which
// every call rests.
//
//   auto client = signaling::open_client(data_dir);
//   if (!client) return client.error();
//   auto id = signaling::register_device(*client, 0);     // devices.h
//
// A SignalingClient is a plain value owned by one thread; every thread or
// process opens its own. Calls block; each exchange runs on a short-lived
// thread of its own that the caller joins.
//
// Saving: every save takes config/signaling.lock, reads the file and the
// settings again and writes back only the fields that this client changed
// since it loaded or last saved; fields changed by another process in the
// meantime are kept and adopted into this client. So a launcher and a
// worker that save at the same time never undo each other's sign-in or ID.
#pragma once

#include "connections/identity/device_id.h"
#include "connections/records/account.h"
#include "connections/signaling/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::signaling {

// The value every request carries in X-OVRA-Client-Version.
inline constexpr std::string_view kClientVersion = "0.2.5";
// The address of a state that has none.
inline constexpr std::string_view kDefaultAddress = "127.0.0.1:8080";
// Limits of one exchange.
inline constexpr std::size_t kMaxReplyBytes = 65536;
inline constexpr std::size_t kMaxBindingBytes = 512;

// How long the exchanges may take. Each call has its own overall limit in
// whole seconds (3, 10, 20 or 30); `second` is the length of one such second,
// so that tests can shorten every limit at once.
struct RequestTiming {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds second{1000};
};

// The fields the state file and the settings hold, as this client last read
// or wrote them; the save compares against it to find what changed.
struct PersistedSignaling {
  std::string address;
  std::string token;
  std::optional<connections::DeviceId> id;
  std::string auth_session;
  std::optional<AccountUser> user;
  std::string last_account_name;
  std::string last_account_email;
  std::string machine_binding;
  // Whether each setting was present in the settings table.
  bool address_setting = false;
  bool last_name_setting = false;
  bool last_email_setting = false;
};

struct SignalingClient {
  // The service origin, normalised: "127.0.0.1:8080", "https://ovra.example".
  std::string address;
  // The device token: 64 lower-case hexadecimal characters.
  std::string token;
  // The sign-in session; empty means signed out.
  std::string auth_session;
  std::string last_account_name;
  std::string last_account_email;
  // "windows:" + the machine id, or "fallback:windows:" + the host name.
  std::string machine_binding;
  // The Remote ID the service assigned at registration.
  std::optional<connections::DeviceId> id;
  std::optional<AccountUser> user;
  std::filesystem::path data_dir;
  // The last update notice; in memory only.
  std::optional<ClientUpdate> update_notice;
  RequestTiming timing;
  // What was on disk at the last load or save (see the header comment).
  PersistedSignaling persisted;
};

// The machine binding of this computer: "windows:" + /etc/machine-id (the
// stand-in of the registry's MachineGuid; TELVO_MACHINE_ID_FILE names
// another file for tests), else "fallback:windows:" + COMPUTERNAME,
// HOSTNAME or "unknown-host".
std::string machine_binding();

// Computes the binding, then loads the state.
Result<SignalingClient> open_client(const std::filesystem::path& data_dir);
// Loads (creating when missing) the state under config/signaling.lock and
// writes it back before the lock is released.
Result<SignalingClient> load_state(const std::filesystem::path& data_dir, std::string_view binding);
// Writes the fields this client changed (see above) under the lock.
Result<void> save_state(SignalingClient& client);
// Normalises `text`, makes it the address, forgets the Remote ID and saves.
// A text that fails normalisation changes nothing.
Result<void> set_address(SignalingClient& client, std::string_view text);

// 64 lower-case hexadecimal characters from 32 random bytes.
std::string new_device_token();

// The one exchange: `path` may hold a query (its values percent-encoded;
// pairs named "token" or "session" are dropped before sending). Returns the
// reply body of a 200; maps 401 (while a user is present) to LoginExpired,
// 426 to UpdateRequired and any other status to the trimmed reply text.
Result<std::string> send_request(const SignalingClient& client, std::string_view method, std::string_view path,
                                 std::string_view body, int timeout_seconds);
// send_request on a new thread, joined at once.
Result<std::string> run_on_worker(const SignalingClient& client, std::string_view method, std::string_view path,
                                  std::string_view body, int timeout_seconds);

// `name=value` with both percent-encoded, for building request paths.
std::string query_pair(std::string_view name, std::string_view value);
// The query with every "token" and "session" pair removed, re-encoded as
// application/x-www-form-urlencoded in the original order ("" when no pair
// is left). `query` is the text after "?".
std::string strip_secret_query(std::string_view query);

}  // namespace telvo::signaling
