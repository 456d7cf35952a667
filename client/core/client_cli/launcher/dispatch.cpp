#include "client_cli/launcher/dispatch.h"

#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/messages.h"
#include "connections/store/local_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace telvo::launcher {

using common::Result;

namespace {

constexpr std::string_view kActionNames[] = {
    "connect", "connection_status", "connected", "finished", "failed", "disconnect_session", "accept", "reject",
    "host_status", "host_stopped", "save", "edit", "delete", "history", "comment", "skip", "history_comment",
    "copy_id", "refresh", "request_otp", "verify_otp", "reset_otp", "social", "social_complete", "logout",
    "logout_all", "registered_devices", "configure_api", "open_update", "analytics", "report_request_code",
    "report_verify", "report_cancel_code", "report_notes", "report_disable", "open_reports", "report_upload_done",
    "activity_enable", "activity_mode", "access_config", "recording_folder", "play_recording",
    "presentation_devices", "start_presentation", "start_broadcast", "presentation_lookup", "join_presentation",
    "decline_presentation", "clear_join_preview", "presentation_invitations", "presentation_event",
    "broadcast_finished", "presentation_finished", "watch_event", "watch_finished", "presentation_command",
    "presentation_invite", "export_attendance", "watch_command", "leave_presentation"};

constexpr std::string_view kGateNames[] = {
    "logout", "logout_all", "open_update", "host_stopped", "disconnect_session",
    // The presentation children's final actions release what belongs to
    // the child that ended.
    "broadcast_finished", "presentation_finished", "watch_finished"};

}  // namespace

bool is_known_action(std::string_view name) {
  return std::find(std::begin(kActionNames), std::end(kActionNames), name) != std::end(kActionNames);
}

bool passes_update_gate(std::string_view name) {
  return std::find(std::begin(kGateNames), std::end(kGateNames), name) != std::end(kGateNames);
}

Result<void> dispatch_action(const Action& action, ControllerContext& ctx) {
  if (ctx.update_required && !passes_update_gate(action.action)) return common::fail(kUpdateRequiredText);
  if (!is_known_action(action.action)) return common::fail(kUnknownActionText);
  const std::string& name = action.action;
  if (name == "connect") return connect_action(ctx, action);
  if (name == "connection_status") return connection_status_action(ctx, action);
  if (name == "connected") return connected_action(ctx, action);
  if (name == "finished") return finished_action(ctx, action);
  if (name == "failed") return failed_action(ctx, action);
  if (name == "disconnect_session") return disconnect_session_action(ctx, action);
  if (name == "accept") return accept_action(ctx, action);
  if (name == "reject") return reject_action(ctx, action);
  if (name == "host_status") return host_status_action(ctx, action);
  if (name == "host_stopped") return host_stopped_action(ctx, action);
  ctx.account.session_open = ctx.host_input != nullptr || !ctx.sessions.empty();
  if (auto handled = run_local_action(ctx.local, action)) return *handled;
  if (auto handled = run_account_action(ctx.local, ctx.account, action)) return *handled;
  if (auto handled = run_presentation_action(ctx.local, ctx.presentation, action)) return *handled;
  return common::fail(kUnknownActionText);
}

std::map<std::string, SessionEntry> session_entries(const SessionTable& sessions) {
  std::map<std::string, SessionEntry> out;
  for (const auto& [id, entry] : sessions) {
    auto device = connections::parse_device_id(entry.device_id);
    out.emplace(id, SessionEntry{device ? *device : connections::DeviceId{}, entry.status});
  }
  return out;
}

void execute_action(ControllerContext& ctx, const Action& action) {
  auto result = dispatch_action(action, ctx);
  if (!result && action.action == "connection_status") ctx.sessions.erase(action.session_id);
  auto entries = session_entries(ctx.sessions);
  auto& shared = *ctx.local.state;
  {
    std::lock_guard lock(shared.mutex);
    rebuild_active_sessions(shared.state, entries);
  }
  if (result) return;
  const std::string message = result.error().message();
  log_error(ctx.local.data_dir, action.action, result.error());
  std::lock_guard lock(shared.mutex);
  LauncherState& s = shared.state;
  s.status = action_error_message(action.action, message);
  if (action.action.starts_with("report_")) s.reporting_status = report_error_message(action.action, message);
  if ((action.action == "export_attendance" || action.action == "presentation_invite" ||
       action.action == "presentation_command") &&
      s.presenting) {
    s.presenting->message = s.status;
  }
  if (action.action == "watch_command" && s.watching) s.watching->message = s.status;
  if (action.action == "host") s.host_status = s.status;
  ++s.revision;
}

std::string hex_secret(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

Result<std::array<std::uint8_t, 32>> system_random32() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return common::fail("The system's random source failed");
  }
  return bytes;
}

}  // namespace telvo::launcher
