#include "client_cli/launcher/launcher_start.h"

#include "client_cli/activity/activity.h"
#include "client_cli/launcher/control_service.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/controller.h"
#include "client_cli/launcher/monitors.h"
#include "client_cli/launcher/presentation_ports.h"
#include "client_cli/launcher/process_ports.h"
#include "client_cli/presentation/views.h"
#include "client_cli/launcher/worker_child.h"
#include "client_cli/reporting/launcher_store.h"
#include "client_cli/workers/records.h"
#include "client_cli/workers/spawn.h"
#include "connections/store/saved_devices.h"
#include "client_cli/reporting/signaling_service.h"
#include "connections/signaling/account.h"
#include "connections/identity/identity.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/client.h"
#include "transport/tls.h"

#include <thread>

namespace telvo::launcher {

namespace {

// What the state shows of an opened service client.
struct ClientView {
  std::optional<std::string> remote_id;
  std::optional<signaling::AccountUser> user;
  std::string last_name, last_email;
};

ClientView view_of(const std::optional<signaling::SignalingClient>& client) {
  ClientView v;
  if (!client) return v;
  if (client->id) v.remote_id = client->id->text();
  if (!client->auth_session.empty()) v.user = client->user;
  v.last_name = client->last_account_name;
  v.last_email = client->last_account_email;
  return v;
}

}  // namespace

std::pair<ActionSender, std::shared_ptr<SharedState>> new_state(const std::filesystem::path& data_dir,
                                                                const std::filesystem::path& program,
                                                                ControllerSeams seams) {
  auto state = std::make_shared<SharedState>();
  auto [sender, receiver] = make_action_channel();
  std::thread(run_controller, sender, std::move(receiver), data_dir, state, program, std::move(seams)).detach();
  return {std::move(sender), std::move(state)};
}

void run_controller(ActionSender sender, ActionReceiver receiver, std::filesystem::path data_dir,
                    std::shared_ptr<SharedState> state, std::filesystem::path program, ControllerSeams seams) {
  auto open_client = seams.open_client ? std::move(seams.open_client)
                                       : [](const std::filesystem::path& dir) { return signaling::open_client(dir); };
  std::optional<signaling::SignalingClient> client;
  std::string client_error;
  std::unique_ptr<SignalingControl> control;
  std::unique_ptr<SignalingAccount> account;
  // The handlers borrow the client through `control` and `account`.
  auto take_client = [&](signaling::Result<signaling::SignalingClient> opened) {
    if (!opened) {
      client_error = opened.error().message();
      return false;
    }
    client = std::move(*opened);
    control = std::make_unique<SignalingControl>(*client);
    account = std::make_unique<SignalingAccount>(*client);
    client_error.clear();
    return true;
  };
  const bool opened_at_start = take_client(open_client(data_dir));
  ProcessChildren presentation_children(sender, program, media_device_sources());
  ModuleCommands presentation_commands;
  SignalingPresentationHub presentation_hub([&client]() -> std::optional<signaling::SignalingClient> { return client; });
  ProcessPorts ports(sender, [&client]() -> std::optional<signaling::SignalingClient> { return client; },
                     std::move(program));

  Controller c;
  c.ctx.steady_now = std::move(seams.steady_now);
  auto now = [&c] { return c.ctx.steady_now ? c.ctx.steady_now() : std::chrono::steady_clock::now(); };
  c.sender = sender;
  c.receiver = std::move(receiver);
  c.ctx.service = control.get();
  c.ctx.client_error = client_error;
  c.ctx.ports = &ports;
  c.ctx.local.data_dir = data_dir;
  c.ctx.local.state = state;
  c.ctx.local.store = sqlite::LocalStore::create(data_dir);
  // A failed read puts the restrictive settings in force and is retried
  // every 30 s by the loop.
  load_access(c);
  activity::start(data_dir);
  auto reporting = std::make_unique<reporting::MonitoredReporting>(c.ctx.local.store);
  c.ctx.account.write_analysis_page = reporting::analysis_page_writer(data_dir);
  c.ctx.account.reopen_client = [&client, &data_dir] {
    // The handlers borrow the client, so it is refreshed in place.
    if (!client) return;
    if (auto again = signaling::open_client(data_dir)) *client = std::move(*again);
  };
  c.ctx.account.poll_social_login = [&client, post = sender](std::string flow_id) {
    if (!client) return;
    auto shared = std::make_shared<signaling::SignalingClient>(*client);
    std::thread([shared, post, flow_id] {
      launcher::poll_social_login(
          [shared](std::string_view id) -> common::Result<std::optional<signaling::AccountUser>> {
            auto r = signaling::poll_social_login(*shared, id);
            if (!r) return std::unexpected(common::Error(r.error()));
            return std::move(*r);
          },
          [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }, waiting_post(post), flow_id);
    }).detach();
  };
  c.ctx.presentation.run_now = [&c](const Action& a) { return dispatch_action(a, c.ctx); };
  c.ctx.account.service = account.get();
  c.ctx.account.client_error = client_error;
  c.ctx.account.reporting = reporting.get();
  c.ctx.account.registration_due = [&c, now] { c.timers.registration = now() - std::chrono::seconds(15); };
  c.ctx.account.signed_out = [&c] { c.ctx.accepted_request.reset(); };
  c.ctx.local.report_due_in = [&c, now](std::chrono::seconds n) {
    c.timers.report = now() - (std::chrono::seconds(60) - n);
  };
  c.ctx.local.send_comment = [&client](std::string_view session_id, std::string_view text) -> common::Result<void> {
    if (!client) return common::fail("The online service is unavailable");
    auto sent = signaling::send_comment(*client, session_id, text);
    if (!sent) return std::unexpected(common::Error(sent.error()));
    return {};
  };
  c.ctx.presentation.sender = sender;
  {
    std::lock_guard lock(state->mutex);
    state->state.presentation_supported = presentation_roles_available(main::default_role_handlers());
  }
  c.ctx.presentation.commands = &presentation_commands;
  c.ctx.presentation.hub = &presentation_hub;
  c.ctx.presentation.children = &presentation_children;
  c.ctx.presentation.kill_attendee = [&c] { ProcessChildren::kill(c.ctx.presentation.attendee_child); };
  c.ui_state_line = [](const LauncherState& s) { return presentation::ui_state_line(s.presenting, s.watching, s.devices); };
  c.start_invitations = [&c, &client, &presentation_hub, post = sender] {
    if (!presentation_hub.credentials()) {
      c.invitations_in_flight->store(false);  // no thread starts
      return;
    }
    std::thread([copy = client, flag = c.invitations_in_flight, post] {
      SignalingPresentationHub hub([&copy] { return copy; });
      post_invitations(hub, *flag, post);
    }).detach();
  };
  c.activity_status = [] { return activity::status_line(); };
  c.start_report_upload = [&c, &client, post = sender] {
    std::thread([client = *client, store = c.ctx.local.store, flag = c.report_in_flight, post] {
      auto summary = reporting::upload_pending(client, store);
      flag->store(false);
      Action a;
      a.action = "report_upload_done";
      if (summary) {
        a.comment = std::to_string(summary->uploaded) + " " + std::to_string(summary->remaining);
        a.enabled = true;
        a.automatic = summary->not_confirmed;
      } else {
        a.comment = summary.error().message();
      }
      (void)post.try_send(std::move(a));
    }).detach();
  };

  // A client that could not be opened (its settings unreadable while the
  // database was busy, say) is opened again until it opens.
  if (!opened_at_start) c.service_failed_at = now();
  c.reopen_service = [&] {
    if (!take_client(open_client(data_dir))) {
      c.ctx.client_error = c.ctx.account.client_error = client_error;
      return false;
    }
    c.ctx.service = control.get();
    c.ctx.account.service = account.get();
    c.ctx.client_error.clear();
    c.ctx.account.client_error.clear();
    const ClientView v = view_of(client);
    const ReportingInputs inputs = reporting->load(client->address);
    std::lock_guard lock(state->mutex);
    show_client(state->state, c.ctx, v.remote_id, v.user, v.last_name, v.last_email);
    apply_reporting_settings(state->state, inputs);
    ++state->state.revision;
    return true;
  };

  if (auto identity = connections::load_or_create_identity(data_dir); !identity) {
    // The library still works; the status shows why the ID is missing.
    reset_timers(c, now());
    {
      std::lock_guard lock(state->mutex);
      state->state.status = identity.error().message();
    }
    controller_loop(c);
    return;
  }
  const ClientView v = view_of(client);
  controller_start(c, v.remote_id, v.user, v.last_name, v.last_email,
                   reporting->load(client ? std::optional<std::string>(client->address) : std::nullopt));
  // The controller's own sender keeps the loop alive for the life of the
  // process.
  controller_loop(c);
}

}  // namespace telvo::launcher
