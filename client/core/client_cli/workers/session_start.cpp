#include "client_cli/workers/session_start.h"

#include "connections/identity/device_id.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace telvo::launcher {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string viewer_label(std::span<const library::SavedDevice> devices, std::string_view remote_id) {
  std::string name = "Remote computer";
  for (const auto& device : devices) {
    if (device.device_id.text() != remote_id) continue;
    if (auto shown = trimmed(device.display_name); !shown.empty()) name = std::string(shown);
    break;
  }
  std::string shown_id(remote_id);
  if (auto id = connections::parse_device_id(remote_id); id && id->text() == remote_id) {
    shown_id = connections::format_device_id(*id);
  }
  return name + " (" + shown_id + ")";
}

WorkerRequest session_worker_request(const std::filesystem::path& root, std::string_view remote_id,
                                     const signaling::ConnectionStatus& status,
                                     std::optional<signaling::RelayCredentials> ticket,
                                     std::string_view account_name, std::string_view account_email) {
  WorkerRequest r;
  r.direct = status.direct;
  if (status.relay) r.relay = std::move(ticket);
  r.certificate = status.certificate;
  r.secure = status.relay;
  r.root = root.string();
  r.id = std::string(remote_id);
  r.endpoint = status.endpoint;
  r.password = status.access_key;
  r.session_id = status.session_id;
  r.account_name = std::string(account_name);
  r.account_email = std::string(account_email);
  return r;
}

common::Result<WorkerChild> start_session_worker(const std::filesystem::path& program, const WorkerRequest& request,
                                                 const std::string& label, const std::string& platform) {
  std::string line;
  line.reserve(128);
  write_worker_request(line, request);
  line.push_back('\n');
  auto child = spawn_worker(program, "session-worker",
                            {"TELVO_VIEWER_LABEL=" + label, "OVRA_REMOTE_DEVICE_PLATFORM=" + platform});
  if (!child) return std::unexpected(child.error());
  if (auto written = write_all(child->input, line); !written) {
    ::kill(child->pid, SIGKILL);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    ::close(child->input);
    ::close(child->output);
    return std::unexpected(written.error());
  }
  return *child;
}

}  // namespace telvo::launcher
