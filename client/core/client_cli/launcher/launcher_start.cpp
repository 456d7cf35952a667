#include "client_cli/launcher/launcher_start.h"

#include "client_cli/activity/activity.h"
#include "client_cli/launcher/control_service.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/controller.h"
#include "client_cli/launcher/monitors.h"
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

constexpr std::size_t kOutcomeLimit = 1 << 20;

std::string trimmed(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

// Posts that wait for room; a gone controller drops the action.
Post waiting_post(ActionSender sender) {
  return [sender = std::move(sender)](Action a) { (void)sender.send(std::move(a)); };
}

Pause half_second() {
  return [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
}

StatusCall status_of(std::shared_ptr<signaling::SignalingClient> client) {
  return [client](std::string_view id) -> common::Result<signaling::ConnectionStatus> {
    auto r = signaling::connection_status(*client, id);
    if (!r) return std::unexpected(common::Error(r.error()));
    return std::move(*r);
  };
}

// The worker children and monitors of the real launcher.
class ProcessPorts final : public SessionPorts {
public:
  ProcessPorts(ActionSender sender, std::function<std::optional<signaling::SignalingClient>()> client,
               std::filesystem::path program)
      : sender_(std::move(sender)), client_(std::move(client)), program_(std::move(program)) {}

  common::Result<std::unique_ptr<ChildInput>> spawn_session_worker(const std::filesystem::path& data_dir,
                                                                   const std::string& remote_id,
                                                                   const signaling::ConnectionStatus& status,
                                                                   const std::string& account_name,
                                                                   const std::string& account_email) override {
    auto devices = sqlite::list_devices(sqlite::LocalStore::create(data_dir), "");
    if (!devices) return std::unexpected(devices.error());
    auto id = connections::parse_device_id(remote_id);
    if (!id) return std::unexpected(id.error());
    std::string saved_name;
    for (const auto& d : *devices) {
      if (d.device_id.text() == remote_id) saved_name = d.display_name;
    }
    std::string name = trimmed(saved_name);
    const std::string label = (name.empty() ? std::string("Remote computer") : name) + " (" +
                              connections::format_device_id(*id) + ")";
    WorkerRequest request;
    if (status.relay) {
      auto opened = signaling::open_client(data_dir);
      if (!opened) return std::unexpected(common::Error(opened.error()));
      auto ticket = signaling::tunnel_url(*opened, status.session_id, "controller");
      if (!ticket) return std::unexpected(common::Error(ticket.error()));
      request.relay = std::move(*ticket);
    }
    request.direct = status.direct;
    request.certificate = status.certificate;
    request.secure = status.relay;
    request.root = data_dir.string();
    request.id = remote_id;
    request.endpoint = status.endpoint;
    request.password = status.access_key;
    request.session_id = status.session_id;
    request.account_name = account_name;
    request.account_email = account_email;
    std::string line;
    line.reserve(128);
    write_worker_request(line, request);
    line.push_back('\n');
    auto child = spawn_worker(program_, "session-worker",
                              {"TELVO_VIEWER_LABEL=" + label,
                               "OVRA_REMOTE_DEVICE_PLATFORM=" + status.destination_platform});
    if (!child) return std::unexpected(child.error());
    auto input = std::make_unique<PipeInput>(child->input);
    if (auto written = write_all(child->input, line); !written) {
      kill_child(child->pid);
      (void)wait_child(child->pid);
      drain_and_close(child->output);
      return std::unexpected(written.error());
    }
    const auto pid = static_cast<std::uint32_t>(child->pid);
    activity::begin_remote_session(status.session_id, connections::format_device_id(*id), saved_name, pid);
    std::thread([post = waiting_post(sender_), pid = child->pid, fd = child->output, session = status.session_id] {
      auto output = read_all(fd, kOutcomeLimit);
      auto exited = wait_child(pid);
      Action a = session_worker_report(session, exited ? output : common::Result<std::string>(std::unexpected(exited.error())));
      activity::end_remote_session(session, static_cast<std::uint32_t>(pid), a.action);
      post(std::move(a));
    }).detach();
    return std::unique_ptr<ChildInput>(std::move(input));
  }

  common::Result<std::unique_ptr<ChildInput>> start_host_worker(const HostRequest& request) override {
    auto child = start_child(program_, {"host-worker"});
    if (!child) return std::unexpected(child.error());
    std::string line;
    write_host_request(line, request);
    if (auto written = child->input->write_line(line); !written) {
      kill_child(child->pid);
      (void)wait_child(child->pid);
      drain_and_close(child->output_fd);
      return std::unexpected(written.error());
    }
    std::thread([post = waiting_post(sender_), pid = child->pid, fd = child->output_fd] {
      post(host_status_report(read_first_line(fd)));
      drain_and_close(fd);
      post(host_stopped_report(wait_child(pid)));
    }).detach();
    return std::unique_ptr<ChildInput>(std::move(child->input));
  }

  void poll_outgoing_request(const std::string& session_id, const std::string& remote_id) override {
    auto client = client_();
    if (!client) return;
    auto shared = std::make_shared<signaling::SignalingClient>(std::move(*client));
    std::thread([status = status_of(shared), post = waiting_post(sender_), session_id, remote_id] {
      launcher::poll_outgoing_request(status, half_second(), post, session_id, remote_id);
    }).detach();
  }

  void poll_accepted_request(const std::string& session_id) override {
    auto client = client_();
    if (!client) return;
    auto shared = std::make_shared<signaling::SignalingClient>(std::move(*client));
    std::thread([status = status_of(shared), post = waiting_post(sender_), session_id] {
      launcher::poll_accepted_request(status, half_second(), post, session_id);
    }).detach();
  }

  void cancel_pending_request(const std::string& session_id) override {
    auto client = client_();
    if (!client) return;
    std::thread([client = std::move(*client), session_id]() mutable {
      (void)signaling::send_connection_event(client, session_id, "failed", "Controller cancelled the request");
    }).detach();
  }

  common::Result<std::string> host_certificate_hex(const std::filesystem::path& tls_dir) override {
    auto identity = tls::load_or_create_host_identity(tls_dir);
    if (!identity) return std::unexpected(identity.error());
    return lower_hex(identity->cert_der);
  }

  common::Result<void> lock_workstation() override { return launcher::lock_workstation(); }

private:
  ActionSender sender_;
  std::function<std::optional<signaling::SignalingClient>()> client_;
  std::filesystem::path program_;
};

}  // namespace

std::pair<ActionSender, std::shared_ptr<SharedState>> new_state(const std::filesystem::path& data_dir,
                                                                const std::filesystem::path& program) {
  auto state = std::make_shared<SharedState>();
  auto [sender, receiver] = make_action_channel();
  std::thread(run_controller, sender, std::move(receiver), data_dir, state, program).detach();
  return {std::move(sender), std::move(state)};
}

void run_controller(ActionSender sender, ActionReceiver receiver, std::filesystem::path data_dir,
                    std::shared_ptr<SharedState> state, std::filesystem::path program) {
  auto opened = signaling::open_client(data_dir);
  std::optional<signaling::SignalingClient> client;
  std::string client_error;
  if (opened) {
    client = std::move(*opened);
  } else {
    client_error = opened.error().message();
  }
  std::unique_ptr<SignalingControl> control;
  std::unique_ptr<SignalingAccount> account;
  if (client) {
    control = std::make_unique<SignalingControl>(*client);
    account = std::make_unique<SignalingAccount>(*client);
  }
  ProcessPorts ports(sender, [&client]() -> std::optional<signaling::SignalingClient> { return client; },
                     std::move(program));

  Controller c;
  c.sender = sender;
  c.receiver = std::move(receiver);
  c.ctx.service = control.get();
  c.ctx.client_error = client_error;
  c.ctx.ports = &ports;
  c.ctx.local.data_dir = data_dir;
  c.ctx.local.state = state;
  c.ctx.local.access = load_access_settings(data_dir).config;
  c.ctx.local.store = sqlite::LocalStore::create(data_dir);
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
  c.ctx.account.registration_due = [&c] {
    c.timers.registration = (c.ctx.steady_now ? c.ctx.steady_now() : std::chrono::steady_clock::now()) -
                            std::chrono::seconds(15);
  };
  c.ctx.account.signed_out = [&c] { c.ctx.accepted_request.reset(); };
  c.ctx.local.report_due_in = [&c](std::chrono::seconds n) {
    c.timers.report = std::chrono::steady_clock::now() - (std::chrono::seconds(60) - n);
  };
  c.ctx.local.send_comment = [&client](std::string_view session_id, std::string_view text) -> common::Result<void> {
    if (!client) return common::fail("The online service is unavailable");
    auto sent = signaling::send_comment(*client, session_id, text);
    if (!sent) return std::unexpected(common::Error(sent.error()));
    return {};
  };
  c.ctx.presentation.sender = sender;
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

  if (auto identity = connections::load_or_create_identity(data_dir); !identity) {
    // The library still works; the status shows why the ID is missing.
    reset_timers(c, std::chrono::steady_clock::now());
    {
      std::lock_guard lock(state->mutex);
      state->state.status = identity.error().message();
    }
    controller_loop(c);
    return;
  }
  std::optional<std::string> remote_id;
  std::optional<signaling::AccountUser> user;
  std::string last_name, last_email;
  if (client) {
    if (client->id) remote_id = client->id->text();
    if (!client->auth_session.empty()) user = client->user;
    last_name = client->last_account_name;
    last_email = client->last_account_email;
  }
  controller_start(c, remote_id, user, last_name, last_email,
                   reporting->load(client ? std::optional<std::string>(client->address) : std::nullopt));
  // The controller's own sender keeps the loop alive for the life of the
  // process.
  controller_loop(c);
}

}  // namespace telvo::launcher
