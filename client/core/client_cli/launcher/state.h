// The launcher's view model: everything the launcher page shows, behind one
// mutex shared by the launcher's threads.
//
//   auto shared = std::make_shared<SharedState>();
//   {
//     std::lock_guard lock(shared->mutex);
//     shared->state.status = "Ready";
//     ++shared->state.revision;          // every change, in the same section
//   }
//   LauncherState copy = snapshot_state(*shared);   // the window's push
//   std::string json = launcher_web::serialize_state(copy);
//
// Writers change fields and raise `revision` inside one locked section, so a
// snapshot never shows a change without its increment.
#pragma once

#include "client_cli/launcher/presentation_views.h"
#include "connections/records/account.h"
#include "connections/records/brokering.h"
#include "connections/records/records.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvo::launcher {

struct AccessConfig;

// The limit of open outgoing sessions (pending requests and running workers).
inline constexpr std::uint64_t kSessionLimit = 4;

inline constexpr const char* kLoadingStatus = "Loading local connections…";
inline constexpr const char* kAcquiringId = "Acquiring ID…";

struct ActiveSession {
  std::string session_id;
  connections::DeviceId device_id;
  std::string status;
  friend bool operator==(const ActiveSession&, const ActiveSession&) = default;
};

// The fields in the order of the page's JSON object.
struct LauncherState {
  std::optional<signaling::ClientUpdate> update;
  std::string api_address;
  std::string api_status;
  std::string host_status;
  bool hosting = false;
  std::optional<signaling::IncomingRequest> incoming;
  std::string identity;
  std::string last_connection;
  std::vector<library::SavedDevice> devices;
  std::vector<std::string> online_devices;
  std::vector<library::History> history;
  std::string status = kLoadingStatus;
  std::vector<library::History> pending;
  bool busy = false;
  std::vector<ActiveSession> active_sessions;
  std::uint64_t session_limit = kSessionLimit;
  std::uint64_t connect_attempt = 0;
  std::uint64_t revision = 0;
  std::uint64_t clipboard_revision = 0;
  std::string clipboard_status;
  bool authenticated = false;
  std::string account_name;
  std::string account_email;
  std::vector<signaling::RegisteredDevice> registered_devices;
  std::string last_account_name;
  std::string last_account_email;
  bool otp_sent = false;
  std::string access_mode;
  std::vector<std::string> access_ids;
  bool automatic_accept = false;
  bool record_auto_sessions = false;
  std::uint64_t recording_fps = 0;
  std::string recording_directory;
  std::uint64_t listen_port = 0;
  bool allow_input = false;
  bool allow_clipboard = false;
  bool allow_files = false;
  bool lock_after_session = false;
  // Presentations come with a later build; until then the page offers no
  // presentation menu.
  bool presentation_supported = false;
  PresentationDevices presentation;
  std::string presentation_recording;
  std::optional<PresenterView> presenting;
  std::optional<AttendeeView> watching;
  std::vector<InvitationView> presentation_invitations;
  std::optional<InvitationView> join_preview;
  std::string reporting_email;
  bool reporting_include_notes = false;
  std::string reporting_code_email;
  std::string reporting_status;
  std::string reports_url;
  bool activity_enabled = false;
  std::string activity_status;
  bool activity_local = false;

  friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

// The one state of a launcher process and its lock.
struct SharedState {
  std::mutex mutex;
  LauncherState state;
};

// A copy of every field, taken under the lock.
LauncherState snapshot_state(SharedState& shared);

// Copies the access settings into the access fields (mode to lock after
// session). The caller holds the lock and raises `revision`.
void apply_access_settings(LauncherState& state, const AccessConfig& access,
                           const std::filesystem::path& data_dir);

// One open outgoing session as the controller's table holds it.
struct SessionEntry {
  connections::DeviceId device_id;
  std::string status;
};

// Rebuilds `activeSessions` from the session table (by Device ID in byte
// order, table order among equal IDs), sets `busy` against the limit of four
// and raises `revision`. The caller holds the lock.
void rebuild_active_sessions(LauncherState& state, const std::map<std::string, SessionEntry>& sessions);

// Removes every pending row with that history id; the rest keep their order.
void remove_pending(LauncherState& state, const std::string& history_id);

// The account leaves the state: signed out, no code sent, the name and
// e-mail address kept as the last account's, no registered or online
// devices, no incoming request, no automatic acceptance. The caller holds
// the lock and sets the status texts.
void forget_account(LauncherState& state);

}  // namespace telvo::launcher

namespace telvo::launcher_web {

// The compact JSON object of the page: every key always present, in the
// field order above. Never fails.
std::string serialize_state(const launcher::LauncherState& state);

}  // namespace telvo::launcher_web
