#include "client_cli/launcher/state.h"

#include "client_cli/launcher/access.h"

#include <algorithm>

namespace telvo::launcher {

LauncherState snapshot_state(SharedState& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.state;
}

void apply_access_settings(LauncherState& state, const AccessConfig& access, const std::filesystem::path& data_dir) {
  state.access_mode = std::string(access_mode_text(access.mode));
  state.access_ids = access.controller_ids;
  state.record_auto_sessions = access.record_auto_sessions;
  state.recording_fps = access.recording_fps;
  state.recording_directory = effective_recording_folder(access, data_dir).string();
  state.listen_port = access.listen_port;
  state.allow_input =
      !access.host_policy.view_only && !access.host_policy.disable_keyboard && !access.host_policy.disable_mouse;
  state.allow_clipboard = !access.host_policy.disable_clipboard;
  state.allow_files = !access.host_policy.disable_files;
  state.lock_after_session = access.lock_after_session;
}

void rebuild_active_sessions(LauncherState& state, const std::map<std::string, SessionEntry>& sessions) {
  std::vector<ActiveSession> list;
  list.reserve(sessions.size());
  for (const auto& [session_id, entry] : sessions) list.push_back({session_id, entry.device_id, entry.status});
  std::stable_sort(list.begin(), list.end(), [](const ActiveSession& a, const ActiveSession& b) {
    return a.device_id.text() < b.device_id.text();
  });
  state.active_sessions = std::move(list);
  state.busy = state.active_sessions.size() >= kSessionLimit;
  ++state.revision;
}

void remove_pending(LauncherState& state, const std::string& history_id) {
  std::erase_if(state.pending, [&](const library::History& row) { return row.history_id == history_id; });
}

void forget_account(LauncherState& s) {
  s.authenticated = false;
  s.otp_sent = false;
  s.last_account_name = s.account_name;
  s.last_account_email = s.account_email;
  s.account_name.clear();
  s.account_email.clear();
  s.registered_devices.clear();
  s.online_devices.clear();
  s.incoming.reset();
  s.automatic_accept = false;
}

}  // namespace telvo::launcher
