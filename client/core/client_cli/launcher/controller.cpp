#include "client_cli/launcher/controller.h"

#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/messages.h"
#include "connections/identity/device_id.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"
#include "client_cli/launcher/text.h"

#include <algorithm>

namespace telvo::launcher {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

Clock::time_point now_of(const Controller& c) {
  return c.ctx.steady_now ? c.ctx.steady_now() : Clock::now();
}

// Due when the whole seconds elapsed since the timer reach the period.
bool due(Clock::time_point now, Clock::time_point timer, seconds period) {
  return std::chrono::duration_cast<seconds>(now - timer) >= period;
}

bool is_online(const Controller& c) {
  return c.ctx.service != nullptr && c.ctx.service->signed_in() && !c.ctx.update_required;
}

// A user action waiting in the channel goes before the next periodic call;
// what it changed (a sign-out, say) holds for the rest of the pass.
void take_waiting(Controller& c) {
  if (auto action = c.receiver.try_recv()) {
    execute_action(c.ctx, *action);
    c.ctx.local.online = is_online(c);
  }
}

void update_check(Controller& c, Clock::time_point now) {
  if (!due(now, c.timers.update, seconds(30))) return;
  if (c.ctx.service != nullptr) {
    take_waiting(c);
    auto update = c.ctx.service->check_update();
    if (update) {
      if (update->required) handle_required_update(c.ctx);
      std::lock_guard lock(c.ctx.local.state->mutex);
      c.ctx.local.state->state.update = *update;
      ++c.ctx.local.state->state.revision;
    }
  }
  c.timers.update = now_of(c);
}

void registration(Controller& c, Clock::time_point now, bool& pass_ends) {
  if (!c.ctx.local.online || !due(now, c.timers.registration, seconds(15))) return;
  take_waiting(c);
  if (!c.ctx.local.online) return;
  auto id = c.ctx.service->register_device();
  std::optional<std::vector<signaling::RegisteredDevice>> devices;
  if (id) {
    if (auto listed = c.ctx.service->list_account_devices()) devices = std::move(*listed);
  } else if (signaling::is_login_expired(id.error())) {
    handle_login_expiry(c);
    pass_ends = true;
    return;
  }
  const auto after = now_of(c);
  if (!id) log_error(c.ctx.local.data_dir, "registration", id.error());
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  s.api_address = c.ctx.service->service_address();
  if (id) {
    s.identity = connections::format_device_id(*id);
    if (devices) s.registered_devices = std::move(*devices);
    c.first_failure.reset();
  } else if (!c.first_failure) {
    c.first_failure = after;
  }
  ++s.revision;
  c.timers.registration = after;
}

// While the service client could not be opened: the next attempt once it
// is due.
void reopen_service(Controller& c, Clock::time_point now) {
  if (!c.service_failed_at || !c.reopen_service || !due(now, *c.service_failed_at, kServiceReopenPeriod)) return;
  if (c.reopen_service()) {
    c.service_failed_at.reset();
  } else {
    c.service_failed_at = now_of(c);
  }
}

void service_status(Controller& c, Clock::time_point now) {
  std::string text;
  if (c.service_failed_at) {
    // Not a sign-in that cannot work: the service comes back on its own.
    text = kUnavailableText;
  } else if (c.ctx.local.online) {
    if (!c.first_failure) {
      text = "Ready";
    } else {
      text = now - *c.first_failure < seconds(30) ? kReconnectingText : kUnavailableText;
    }
  } else {
    c.first_failure.reset();
  }
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  // A login expiry's "Login required" stays until the next sign-in: the
  // pass after the expiry follows at once and would otherwise clear it
  // before the page could show it.
  if (!c.ctx.local.online && s.api_status == kLoginRequiredText && !s.authenticated) return;
  if (s.api_status != text) {
    s.api_status = std::move(text);
    ++s.revision;
  }
}

void incoming_requests(Controller& c, Clock::time_point now) {
  if (!c.ctx.local.online || !due(now, c.timers.requests, seconds(2))) return;
  take_waiting(c);
  if (!c.ctx.local.online) return;
  auto listed = c.ctx.service->pending_requests();
  c.timers.requests = now_of(c);
  if (!listed) return;
  const auto& q = *listed;
  std::optional<Action> automatic;
  {
    std::lock_guard lock(c.ctx.local.state->mutex);
    LauncherState& s = c.ctx.local.state->state;
    if (c.ctx.host_input) return;
    if (s.incoming && std::any_of(q.begin(), q.end(), [&](const signaling::IncomingRequest& r) {
          return r.session_id == s.incoming->session_id;
        })) {
      return;
    }
    if (s.incoming) {
      s.incoming.reset();
      s.automatic_accept = false;
      ++s.revision;
    }
    if (c.ctx.sessions.empty() && !q.empty()) {
      s.incoming = q.front();
      ++s.revision;
      const AccessConfig& access = c.ctx.local.access;
      const std::string& source = q.front().source_id.text();
      bool yes = access.mode == AccessMode::AcceptAll ||
                 std::find(access.controller_ids.begin(), access.controller_ids.end(), source) !=
                     access.controller_ids.end();
      s.automatic_accept = yes;
      if (yes) {
        Action a;
        a.action = "accept";
        a.id = q.front().session_id;
        a.automatic = true;
        automatic = std::move(a);
      }
    }
  }
  if (automatic && c.sender.try_send(std::move(*automatic)) != common::TrySend::Ok) {
    std::lock_guard lock(c.ctx.local.state->mutex);
    c.ctx.local.state->state.automatic_accept = false;
  }
}

void activity(Controller& c) {
  std::string line = c.activity_status ? c.activity_status() : std::string();
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  if (s.activity_status != line) {
    s.activity_status = std::move(line);
    ++s.revision;
  }
}

void invitations(Controller& c, Clock::time_point now) {
  if (!c.ctx.local.online || *c.invitations_in_flight) return;
  if (now - c.timers.invitations < c.ctx.presentation.invitation_period) return;
  c.timers.invitations = now;
  if (c.ctx.service == nullptr || !c.start_invitations) return;
  c.invitations_in_flight->store(true);
  c.start_invitations();
}

void reports(Controller& c, Clock::time_point now) {
  if (c.ctx.update_required || !c.ctx.local.online || *c.report_in_flight) return;
  if (!due(now, c.timers.report, report_period(c.ctx.account.report_failures))) return;
  c.timers.report = now;
  if (c.ctx.service == nullptr || !c.start_report_upload) return;
  c.report_in_flight->store(true);
  c.start_report_upload();
}

void presence(Controller& c, Clock::time_point now) {
  if (!c.ctx.local.online || !due(now, c.timers.presence, seconds(60))) return;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(c.ctx.local.state->mutex);
    for (const auto& d : c.ctx.local.state->state.devices) ids.push_back(d.device_id.text());
  }
  take_waiting(c);
  if (!c.ctx.local.online) return;
  auto online = c.ctx.service->query_presence(ids);
  std::vector<std::string> list = online ? std::move(*online) : std::vector<std::string>{};
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  if (s.online_devices != list) {
    s.online_devices = std::move(list);
    ++s.revision;
  }
  c.timers.presence = now_of(c);
}

void hosted_status(Controller& c, Clock::time_point now) {
  if (!due(now, c.timers.status, seconds(1))) return;
  if (c.ctx.hosted_session_id && c.ctx.service != nullptr) {
    take_waiting(c);
    // The action taken may have ended the hosted session.
    if (c.ctx.hosted_session_id) {
      auto status = c.ctx.service->connection_status(*c.ctx.hosted_session_id);
      if (status && status->state == "CONNECTION_ESTABLISHED") {
        std::lock_guard lock(c.ctx.local.state->mutex);
        LauncherState& s = c.ctx.local.state->state;
        if (s.status != "Connected / accessing") {
          s.status = "Connected / accessing";
          ++s.revision;
        }
      }
    }
  }
  c.timers.status = now_of(c);
}

void incoming_comments(Controller& c, Clock::time_point now) {
  if (!due(now, c.timers.comments, seconds(2)) || c.ctx.comment_checks.empty()) return;
  std::vector<CommentCheck> checks = std::move(c.ctx.comment_checks);
  c.ctx.comment_checks.clear();
  std::vector<CommentCheck> remaining;
  for (auto& check : checks) {
    std::optional<std::string> comment;
    if (c.ctx.service != nullptr) {
      take_waiting(c);
      if (auto fetched = c.ctx.service->fetch_comment(check.session_id)) comment = std::move(*fetched);
    }
    if (comment) {
      auto device = connections::parse_device_id(check.device_id);
      common::Result<void> stored = device ? sqlite::set_comment(c.ctx.local.store, *device, check.history_id, *comment)
                                           : common::Result<void>(std::unexpected(device.error()));
      if (!stored) {
        log_error(c.ctx.local.data_dir, "incoming_comment", stored.error());
        // Retried until stored, or given up like an unanswered check.
        if (now - check.queued_at < kCommentCheckLimit) remaining.push_back(std::move(check));
        continue;
      }
      auto devices = sqlite::list_devices(c.ctx.local.store, "");
      std::lock_guard lock(c.ctx.local.state->mutex);
      LauncherState& s = c.ctx.local.state->state;
      s.devices = devices ? std::move(*devices) : std::vector<library::SavedDevice>{};
      for (auto& row : s.history) {
        if (row.history_id == check.history_id) {
          row.comment = trim_ascii_space(*comment);
          row.comment_pending = false;
        }
      }
      ++s.revision;
      continue;
    }
    if (now - check.queued_at < kCommentCheckLimit) remaining.push_back(std::move(check));
  }
  // Checks queued by an action taken meanwhile come after the older ones.
  for (auto& added : c.ctx.comment_checks) remaining.push_back(std::move(added));
  c.ctx.comment_checks = std::move(remaining);
  c.timers.comments = now_of(c);
}

void interface_line(Controller& c) {
  auto& p = c.ctx.presentation;
  if ((!p.presenter_input && !p.attendee_input) || !c.ui_state_line) return;
  std::string line;
  {
    std::lock_guard lock(c.ctx.local.state->mutex);
    line = c.ui_state_line(c.ctx.local.state->state);
  }
  if (line == p.last_ui_line) return;
  if (p.presenter_input) (void)p.presenter_input->write_state_line(line);
  if (p.attendee_input) (void)p.attendee_input->write_state_line(line);
  p.last_ui_line = std::move(line);
}

// After a failed read of the access settings: the next load once it is due;
// a successful one is put in force and shown.
void reload_access(Controller& c, Clock::time_point now) {
  ActionContext& local = c.ctx.local;
  if (!local.access_holder.waiting_for_reload()) return;
  std::optional<LibrarySettings> own;
  if (!local.access_holder.reload_if_due(local.access, settings_of(local, own), local.data_dir, now)) return;
  std::lock_guard lock(local.state->mutex);
  LauncherState& s = local.state->state;
  apply_access_settings(s, local.access, local.data_dir);
  if (s.status == kAccessUnreadable) s.status = "Ready";
  ++s.revision;
}

}  // namespace

std::chrono::seconds report_period(std::uint32_t failures) {
  return seconds(60) * (1 << std::min<std::uint32_t>(failures, 5));
}

void reset_timers(Controller& c, Clock::time_point now) {
  c.timers.update = now - seconds(60);
  c.timers.registration = now - seconds(15);
  c.timers.requests = now - seconds(2);
  c.timers.invitations = now - seconds(60);
  c.timers.report = now - seconds(50);
  c.timers.presence = now - seconds(60);
  c.timers.status = now;
  c.timers.comments = now;
  c.ctx.presentation.invitation_period = kInvitationPeriod;
  c.ctx.account.report_failures = 0;
  c.first_failure.reset();
}

void handle_required_update(ControllerContext& ctx) {
  ctx.host_input.reset();
  ctx.sessions.clear();
  ctx.accepted_request.reset();
}

void handle_login_expiry(Controller& c) {
  c.ctx.host_input.reset();
  c.ctx.accepted_request.reset();
  c.ctx.sessions.clear();
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  forget_account(s);
  s.status = kLoginExpiredStatus;
  s.api_status = std::string(kLoginRequiredText);
  s.active_sessions.clear();
  s.hosting = false;
  ++s.revision;
  c.timers.registration = now_of(c);
}

void load_access(Controller& c) {
  ActionContext& local = c.ctx.local;
  std::optional<LibrarySettings> own;
  local.access_holder.take(load_access_settings(settings_of(local, own), local.data_dir), local.access, now_of(c));
}

void controller_start(Controller& c, const std::optional<std::string>& remote_id,
                      const std::optional<signaling::AccountUser>& user, const std::string& last_name,
                      const std::string& last_email, const ReportingInputs& reporting) {
  reset_timers(c, now_of(c));
  auto fail = [&](const common::Error& e) {
    std::lock_guard lock(c.ctx.local.state->mutex);
    c.ctx.local.state->state.status = e.message();
  };
  auto devices = sqlite::list_devices(c.ctx.local.store, "");
  if (!devices) return fail(devices.error());
  auto pending = sqlite::recover_interrupted(c.ctx.local.store);
  if (!pending) return fail(pending.error());
  std::string last = last_connection_text(*devices);
  std::lock_guard lock(c.ctx.local.state->mutex);
  LauncherState& s = c.ctx.local.state->state;
  s.devices = std::move(*devices);
  s.last_connection = std::move(last);
  s.pending = std::move(*pending);
  apply_access_settings(s, c.ctx.local.access, c.ctx.local.data_dir);
  apply_reporting_settings(s, reporting);
  show_client(s, c.ctx, remote_id, user, last_name, last_email);
  s.status = c.ctx.local.access_holder.waiting_for_reload() ? kAccessUnreadable : "Ready";
  ++s.revision;
}

void show_client(LauncherState& s, const ControllerContext& ctx, const std::optional<std::string>& remote_id,
                 const std::optional<signaling::AccountUser>& user, const std::string& last_name,
                 const std::string& last_email) {
  std::optional<connections::DeviceId> parsed;
  if (ctx.service != nullptr && remote_id) {
    if (auto id = connections::parse_device_id(*remote_id)) parsed = *id;
  }
  s.identity = parsed ? connections::format_device_id(*parsed) : std::string(kAcquiringId);
  if (ctx.service != nullptr) {
    s.last_account_name = last_name;
    s.last_account_email = last_email;
  }
  if (user) {
    s.authenticated = true;
    s.account_name = user->name;
    s.account_email = user->email;
  }
}

bool periodic_pass(Controller& c) {
  auto now = now_of(c);
  reload_access(c, now);
  reopen_service(c, now);
  update_check(c, now);
  {
    std::lock_guard lock(c.ctx.local.state->mutex);
    const auto& u = c.ctx.local.state->state.update;
    c.ctx.update_required = u && u->required;
  }
  c.ctx.local.online = is_online(c);
  now = now_of(c);
  bool pass_ends = false;
  registration(c, now, pass_ends);
  if (pass_ends) return false;
  now = now_of(c);
  service_status(c, now);
  incoming_requests(c, now);
  activity(c);
  now = now_of(c);
  invitations(c, now);
  reports(c, now);
  presence(c, now);
  now = now_of(c);
  hosted_status(c, now);
  now = now_of(c);
  incoming_comments(c, now);
  interface_line(c);
  return true;
}

void controller_loop(Controller& c) {
  for (;;) {
    // A pass ended by a login expiry is followed by the next one at once.
    if (!periodic_pass(c)) continue;
    auto action = c.receiver.recv_for(seconds(1));
    if (action) {
      execute_action(c.ctx, *action);
    } else if (c.receiver.is_closed()) {
      break;
    }
  }
  c.ctx.presentation.presenter_input.reset();
  c.ctx.presentation.attendee_input.reset();
  c.ctx.host_input.reset();
  c.ctx.sessions.clear();
}

}  // namespace telvo::launcher
