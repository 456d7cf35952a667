// The outgoing session handlers: connect, the request's answer, the
// session's start and end, and the user's disconnect.
#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/dispatch.h"
#include "connections/records/timestamp.h"
#include "connections/store/local_store.h"

#include <chrono>

namespace telvo::launcher {

using common::Result;

namespace {

constexpr const char* kWaiting = "Waiting for approval";

std::int64_t unix_now(const ControllerContext& ctx) {
  if (ctx.unix_now) return ctx.unix_now();
  return sqlite::now_seconds();
}

Result<void> client_gate(const ControllerContext& ctx) {
  if (ctx.service == nullptr) return common::fail(ctx.client_error);
  return {};
}

void set_status(ControllerContext& ctx, std::string text) {
  std::lock_guard lock(ctx.local.state->mutex);
  ctx.local.state->state.status = std::move(text);
}


}  // namespace

Result<void> admit_session(const SessionTable& sessions, std::string_view remote_id) {
  for (const auto& [id, entry] : sessions) {
    if (entry.device_id == remote_id) return common::fail("A session to this Remote ID is already open or pending");
  }
  if (sessions.size() > 3) return common::fail("The four-session limit has been reached; disconnect one session first");
  return {};
}

Result<void> record_pending(SessionTable& sessions, std::string_view session_id, std::string_view remote_id,
                            std::int64_t now_unix) {
  if (auto admitted = admit_session(sessions, remote_id); !admitted) return admitted;
  if (sessions.contains(std::string(session_id))) return common::fail("Duplicate connection request");
  OutgoingSession entry;
  entry.device_id = std::string(remote_id);
  entry.status = kWaiting;
  entry.requested_at = now_unix;
  sessions.emplace(std::string(session_id), std::move(entry));
  return {};
}

Result<void> connect_action(ControllerContext& ctx, const Action& action) {
  if (!ctx.local.online) return common::fail("Sign in to start a remote connection");
  {
    std::lock_guard lock(ctx.local.state->mutex);
    ++ctx.local.state->state.connect_attempt;
  }
  auto id = connections::parse_device_id(action.id);
  if (!id) return std::unexpected(id.error());
  if (!id->is_remote_id()) return common::fail("Please enter a valid 9-digit Remote ID.");
  if (auto gate = client_gate(ctx); !gate) return gate;
  if (ctx.host_input) return common::fail("Stop the incoming host session before connecting");
  const std::string remote = id->text();
  if (auto admitted = admit_session(ctx.sessions, remote); !admitted) return admitted;
  if (auto own = ctx.service->registered_remote_id(); own && *own == remote) {
    return common::fail("Cannot connect to this computer's own Remote ID");
  }
  auto status = ctx.service->request_connection(remote);
  if (!status) return std::unexpected(status.error());
  if (auto recorded = record_pending(ctx.sessions, status->session_id, remote, unix_now(ctx)); !recorded) {
    return recorded;
  }
  ctx.ports->poll_outgoing_request(status->session_id, remote);
  set_status(ctx, "Waiting for acceptance…");
  return common_refresh(ctx.local);
}

Result<void> connection_status_action(ControllerContext& ctx, const Action& action) {
  auto status = signaling::deserialize_connection_status(action.comment);
  if (!status) return std::unexpected(status.error());
  auto it = ctx.sessions.find(status->session_id);
  if (it == ctx.sessions.end() || it->second.status != kWaiting) return {};
  if (status->session_id != action.session_id) return common::fail("Mismatched signaling session response");
  if (status->state == "CONNECTION_ACCEPTED") {
    std::string name, email;
    {
      std::lock_guard lock(ctx.local.state->mutex);
      name = ctx.local.state->state.account_name;
      email = ctx.local.state->state.account_email;
    }
    auto input = ctx.ports->spawn_session_worker(ctx.local.data_dir, it->second.device_id, *status, name, email);
    if (!input) return std::unexpected(input.error());
    it->second.input = std::move(*input);
    it->second.status = "Connecting";
    set_status(ctx, "Opening the selected remote session…");
    if (auto gate = client_gate(ctx); !gate) return gate;
    ctx.ports->poll_accepted_request(status->session_id);
    return common_refresh(ctx.local);
  }
  ctx.sessions.erase(it);
  std::string text = status->state == "TIMEOUT"    ? kConnectTimeoutText
                     : status->state == "REJECTED" ? "The remote user rejected the connection."
                                                   : "The remote device is currently unavailable.";
  set_status(ctx, std::move(text));
  return common_refresh(ctx.local);
}

Result<void> connected_action(ControllerContext& ctx, const Action& action) {
  auto it = ctx.sessions.find(action.session_id);
  if (it != ctx.sessions.end() && it->second.status != "Disconnecting") {
    it->second.status = "Connected";
    set_status(ctx, "Connected");
  }
  return common_refresh(ctx.local);
}

Result<void> finished_action(ControllerContext& ctx, const Action& action) {
  auto it = ctx.sessions.find(action.session_id);
  if (it == ctx.sessions.end()) return {};
  ctx.sessions.erase(it);
  auto outcome = parse_outcome(action.comment);
  if (!outcome) return std::unexpected(outcome.error());
  {
    std::lock_guard lock(ctx.local.state->mutex);
    LauncherState& s = ctx.local.state->state;
    if (outcome->history) {
      ctx.local.comment_sessions[outcome->history->history_id] = action.session_id;
      s.pending.push_back(*outcome->history);
    }
    s.status = outcome->error ? *outcome->error : kSessionEndedText;
  }
  return common_refresh(ctx.local);
}

Result<void> failed_action(ControllerContext& ctx, const Action& action) {
  std::vector<library::History> rows;
  if (!action.session_id.empty()) {
    auto it = ctx.sessions.find(action.session_id);
    if (it == ctx.sessions.end()) return {};
    const std::string device = it->second.device_id;
    const std::int64_t since = it->second.requested_at - 5;
    ctx.sessions.erase(it);
    auto recovered = sqlite::recover_interrupted(ctx.local.store);
    if (!recovered) {
      log_error(ctx.local.data_dir, "recover_history", recovered.error());
    } else {
      for (auto& row : *recovered) {
        if (row.device_id.text() == device && library::unix_seconds(row.connected_at) >= since) rows.push_back(std::move(row));
      }
    }
  }
  {
    std::lock_guard lock(ctx.local.state->mutex);
    LauncherState& s = ctx.local.state->state;
    bool appended = false;
    for (auto& row : rows) {
      bool known = std::any_of(s.pending.begin(), s.pending.end(),
                               [&](const library::History& p) { return p.history_id == row.history_id; });
      if (known) continue;
      ctx.local.comment_sessions[row.history_id] = action.session_id;
      s.pending.push_back(std::move(row));
      appended = true;
    }
    s.status = appended ? std::string(kSessionEndedText) : action.comment;
  }
  return common_refresh(ctx.local);
}

Result<void> disconnect_session_action(ControllerContext& ctx, const Action& action) {
  if (!ctx.local.online) return common::fail("Sign in to manage remote sessions");
  auto it = ctx.sessions.find(action.session_id);
  if (it == ctx.sessions.end()) return common_refresh(ctx.local);
  if (it->second.status == kWaiting) {
    ctx.sessions.erase(it);
    if (ctx.service != nullptr) ctx.ports->cancel_pending_request(action.session_id);
  } else {
    it->second.status = "Disconnecting";
    it->second.input.reset();
  }
  set_status(ctx, "Disconnecting the selected session…");
  return common_refresh(ctx.local);
}

}  // namespace telvo::launcher
