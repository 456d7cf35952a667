#include "client_cli/launcher/actions.h"

#include "auxiliary/clipboard/clipboard.h"
#include "client_cli/host/recording.h"
#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/text.h"
#include "connections/identity/device_id.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"

#include <mutex>

namespace telvo::launcher {

namespace {

using common::Result;

// The delay after which a stored comment is reported when reports are on.
constexpr std::chrono::seconds kCommentReportDelay{10};

constexpr std::size_t kMaxCopiedIdBytes = 32;

Result<connections::DeviceId> action_device(const Action& action) { return connections::parse_device_id(action.id); }

// Saves `next` and only then puts it in force and shows it; a failed save
// keeps the settings in force and on the page as they were.
Result<void> save_and_show(ActionContext& ctx, AccessConfig next, const char* status) {
  std::optional<LibrarySettings> own;
  auto saved = commit_access_settings(settings_of(ctx, own), ctx.access, std::move(next));
  if (!saved) return saved;
  std::lock_guard lock(ctx.state->mutex);
  apply_access_settings(ctx.state->state, ctx.access, ctx.data_dir);
  ctx.state->state.status = status;
  return {};
}

}  // namespace

SettingsTable& settings_of(ActionContext& ctx, std::optional<LibrarySettings>& own) {
  if (ctx.settings != nullptr) return *ctx.settings;
  own.emplace(ctx.data_dir);
  return *own;
}

Result<void> common_refresh(ActionContext& ctx) {
  auto devices = sqlite::list_devices(ctx.store, "");
  if (!devices) return std::unexpected(devices.error());
  std::string last = last_connection_text(*devices);
  std::lock_guard lock(ctx.state->mutex);
  ctx.state->state.devices = std::move(*devices);
  ctx.state->state.last_connection = std::move(last);
  ++ctx.state->state.revision;
  return {};
}

Result<void> copy_remote_id(bool online, std::string_view text,
                            const std::function<Result<void>(std::string_view)>& copy_text) {
  if (!online) return common::fail("Sign in to copy a Remote ID");
  if (text.size() > kMaxCopiedIdBytes) return common::fail("Invalid Remote ID");
  auto id = connections::parse_device_id(text);
  if (!id) return std::unexpected(id.error());
  if (!id->is_remote_id()) return common::fail("Invalid Remote ID");
  const std::string display = connections::format_device_id(*id);
  return copy_text ? copy_text(display) : clipboard::copy_text(display);
}

Result<void> save_action(ActionContext& ctx, const Action& action, bool edit) {
  auto id = action_device(action);
  if (!id) return std::unexpected(id.error());
  auto saved = sqlite::save_device(ctx.store, *id, action.name, action.notes,
                                   edit ? sqlite::SaveMode::Edit : sqlite::SaveMode::Add);
  if (!saved) return saved;
  return common_refresh(ctx);
}

Result<void> delete_action(ActionContext& ctx, const Action& action) {
  auto id = action_device(action);
  if (!id) return std::unexpected(id.error());
  auto deleted = sqlite::delete_device(ctx.store, *id);
  if (!deleted) return deleted;
  return common_refresh(ctx);
}

Result<void> history_action(ActionContext& ctx, const Action& action) {
  auto id = action_device(action);
  if (!id) return std::unexpected(id.error());
  auto rows = sqlite::list_history(ctx.store, *id);
  if (!rows) return std::unexpected(rows.error());
  {
    std::lock_guard lock(ctx.state->mutex);
    ctx.state->state.history = std::move(*rows);
  }
  return common_refresh(ctx);
}

Result<void> comment_action(ActionContext& ctx, const Action& action, CommentKind kind) {
  auto id = action_device(action);
  if (!id) return std::unexpected(id.error());
  const std::string text = kind == CommentKind::Skip ? std::string() : action.comment;
  auto stored = sqlite::set_comment(ctx.store, *id, action.history_id, text);
  if (!stored) return stored;

  if (kind != CommentKind::HistoryComment) {
    const auto entry = ctx.comment_sessions.find(action.history_id);
    if (entry != ctx.comment_sessions.end()) {
      const std::string session_id = entry->second;
      ctx.comment_sessions.erase(entry);
      if (ctx.send_comment) {
        auto sent = ctx.send_comment(session_id, trim_space(text));
        if (!sent) log_error(ctx.data_dir, "outgoing_comment_sync", sent.error());
      }
    }
  }

  {
    std::lock_guard lock(ctx.state->mutex);
    LauncherState& s = ctx.state->state;
    if (kind == CommentKind::HistoryComment) {
      auto rows = sqlite::list_history(ctx.store, *id);
      if (!rows) return std::unexpected(rows.error());
      s.history = std::move(*rows);
    }
    remove_pending(s, action.history_id);
    if (!s.reporting_email.empty() && ctx.report_due_in) ctx.report_due_in(kCommentReportDelay);
  }
  return common_refresh(ctx);
}

Result<void> copy_id_action(ActionContext& ctx, const Action& action) {
  auto copied = copy_remote_id(ctx.online, action.id, ctx.copy_text);
  {
    std::lock_guard lock(ctx.state->mutex);
    LauncherState& s = ctx.state->state;
    ++s.clipboard_revision;
    s.clipboard_status =
        copied ? std::string("Remote ID copied to clipboard") : "Cannot copy Remote ID: " + copied.error().chain_text();
  }
  return common_refresh(ctx);
}

Result<void> access_config_action(ActionContext& ctx, const Action& action) {
  // Saving now would replace the stored settings, never read, with the
  // stand-in the page shows.
  if (ctx.access_holder.waiting_for_reload()) return common::fail(kAccessUnreadable);
  auto next = set_controller_ids(ctx.access, action.id, action.notes);
  if (!next) return std::unexpected(next.error());
  const std::uint8_t fps = action.fps == 0 ? next->recording_fps : action.fps;
  next = set_recording(*next, action.enabled, fps);
  if (!next) return std::unexpected(next.error());
  const lib::HostPolicy& policy = next->host_policy;
  next = set_network_permissions(*next, action.port == 0 ? next->listen_port : action.port,
                                 action.allow_input.value_or(!policy.disable_keyboard && !policy.disable_mouse),
                                 action.allow_clipboard.value_or(!policy.disable_clipboard),
                                 action.allow_files.value_or(!policy.disable_files),
                                 action.lock_after_session.value_or(next->lock_after_session));
  if (!next) return std::unexpected(next.error());
  auto shown = save_and_show(ctx, std::move(*next), "Access settings saved");
  if (!shown) return shown;
  return common_refresh(ctx);
}

Result<void> recording_folder_action(ActionContext& ctx, const Action& action) {
  if (ctx.access_holder.waiting_for_reload()) return common::fail(kAccessUnreadable);
  AccessConfig next = ctx.access;
  auto set = set_recording_directory(next, action.notes);
  if (!set) return set;
  auto shown = save_and_show(ctx, std::move(next), "Recording folder selected");
  if (!shown) return shown;
  return common_refresh(ctx);
}

Result<void> play_recording_action(ActionContext& ctx, const Action& action) {
  if (!ctx.online) return common::fail("Sign in to view recordings");
  auto path = recording::check_recording(effective_recording_folder(ctx.access, ctx.data_dir), action.notes);
  if (!path) return std::unexpected(path.error());
  auto opened = ctx.open_file ? ctx.open_file(*path) : shell_open(*path);
  if (!opened) return opened;
  {
    std::lock_guard lock(ctx.state->mutex);
    ctx.state->state.status = "Recording opened in your video player";
  }
  return common_refresh(ctx);
}

std::optional<Result<void>> run_local_action(ActionContext& ctx, const Action& action) {
  const std::string& name = action.action;
  if (name == "save") return save_action(ctx, action, false);
  if (name == "edit") return save_action(ctx, action, true);
  if (name == "delete") return delete_action(ctx, action);
  if (name == "history") return history_action(ctx, action);
  if (name == "comment") return comment_action(ctx, action, CommentKind::Comment);
  if (name == "skip") return comment_action(ctx, action, CommentKind::Skip);
  if (name == "history_comment") return comment_action(ctx, action, CommentKind::HistoryComment);
  if (name == "copy_id") return copy_id_action(ctx, action);
  if (name == "refresh") return common_refresh(ctx);
  if (name == "access_config") return access_config_action(ctx, action);
  if (name == "recording_folder") return recording_folder_action(ctx, action);
  if (name == "play_recording") return play_recording_action(ctx, action);
  return std::nullopt;
}

}  // namespace telvo::launcher
