#include "client_cli/launcher/process_ports.h"

#include "client_cli/activity/activity.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/monitors.h"
#include "client_cli/launcher/worker_child.h"
#include "client_cli/workers/records.h"
#include "client_cli/workers/spawn.h"
#include "connections/signaling/brokering.h"
#include "connections/store/local_store.h"
#include "connections/store/saved_devices.h"
#include "transport/tls.h"
#include "client_cli/launcher/text.h"

#include <thread>

namespace telvo::launcher {

namespace {

constexpr std::size_t kOutcomeLimit = 1 << 20;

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

}  // namespace

Post waiting_post(ActionSender sender) {
  return [sender = std::move(sender)](Action a) { (void)sender.send(std::move(a)); };
}

ProcessPorts::ProcessPorts(ActionSender sender, std::function<std::optional<signaling::SignalingClient>()> client,
                           std::filesystem::path program)
    : sender_(std::move(sender)), client_(std::move(client)), program_(std::move(program)) {}

common::Result<std::unique_ptr<ChildInput>> ProcessPorts::spawn_session_worker(const std::filesystem::path& data_dir,
                                                                 const std::string& remote_id,
                                                                 const signaling::ConnectionStatus& status,
                                                                 const std::string& account_name,
                                                                 const std::string& account_email) {
  auto devices = sqlite::list_devices(sqlite::LocalStore::create(data_dir), "");
  if (!devices) return std::unexpected(devices.error());
  auto id = connections::parse_device_id(remote_id);
  if (!id) return std::unexpected(id.error());
  std::string saved_name;
  for (const auto& d : *devices) {
    if (d.device_id.text() == remote_id) saved_name = d.display_name;
  }
  std::string name = trim_ascii_space(saved_name);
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

common::Result<std::unique_ptr<ChildInput>> ProcessPorts::start_host_worker(const HostRequest& request) {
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

void ProcessPorts::poll_outgoing_request(const std::string& session_id, const std::string& remote_id) {
  auto client = client_();
  if (!client) return;
  auto shared = std::make_shared<signaling::SignalingClient>(std::move(*client));
  std::thread([status = status_of(shared), post = waiting_post(sender_), session_id, remote_id] {
    launcher::poll_outgoing_request(status, half_second(), post, session_id, remote_id);
  }).detach();
}

void ProcessPorts::poll_accepted_request(const std::string& session_id) {
  auto client = client_();
  if (!client) return;
  auto shared = std::make_shared<signaling::SignalingClient>(std::move(*client));
  std::thread([status = status_of(shared), post = waiting_post(sender_), session_id] {
    launcher::poll_accepted_request(status, half_second(), post, session_id);
  }).detach();
}

void ProcessPorts::cancel_pending_request(const std::string& session_id) {
  auto client = client_();
  if (!client) return;
  std::thread([client = std::move(*client), session_id]() mutable {
    (void)signaling::send_connection_event(client, session_id, "failed", "Controller cancelled the request");
  }).detach();
}

common::Result<std::string> ProcessPorts::host_certificate_hex(const std::filesystem::path& tls_dir) {
  auto identity = tls::load_or_create_host_identity(tls_dir);
  if (!identity) return std::unexpected(identity.error());
  return lower_hex(identity->cert_der);
}

common::Result<void> ProcessPorts::lock_workstation() { return launcher::lock_workstation(); }

}  // namespace telvo::launcher
