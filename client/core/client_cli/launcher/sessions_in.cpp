// The incoming request handlers: accept, reject, the host worker's
// readiness and its end.
#include "client_cli/launcher/client_log.h"
#include "client_cli/launcher/dispatch.h"
#include "client_cli/launcher/messages.h"
#include "connections/signaling/direct_offer.h"
#include "connections/store/saved_devices.h"

#include <cstdlib>

namespace telvo::launcher {

using common::Result;

namespace {

std::chrono::steady_clock::time_point steady_now(const ControllerContext& ctx) {
  return ctx.steady_now ? ctx.steady_now() : std::chrono::steady_clock::now();
}

Result<std::string> draw_secret(const ControllerContext& ctx) {
  auto bytes = ctx.random32 ? ctx.random32() : system_random32();
  if (!bytes) return std::unexpected(bytes.error());
  return hex_secret(*bytes);
}

bool direct_tcp_allowed(const ControllerContext& ctx) {
  std::optional<std::string> value;
  if (ctx.direct_tcp_setting) {
    value = ctx.direct_tcp_setting();
  } else if (const char* env = std::getenv("TELVO_DIRECT_TCP")) {
    value = env;
  }
  return !value || *value != "false";
}

bool https_service(const ControllerContext& ctx) {
  return ctx.service != nullptr && ctx.service->service_address().starts_with("https://");
}

std::filesystem::path tls_folder(const ControllerContext& ctx) { return ctx.local.data_dir / "config" / "tls"; }

}  // namespace

Result<void> accept_action(ControllerContext& ctx, const Action& action) {
  if (!ctx.local.online) return common::fail("Sign in to accept remote connections");
  if (ctx.host_input || !ctx.sessions.empty()) {
    return common::fail("Disconnect outgoing sessions before accepting an incoming connection");
  }
  auto& shared = *ctx.local.state;
  std::optional<signaling::IncomingRequest> incoming;
  {
    std::lock_guard lock(shared.mutex);
    incoming = shared.state.incoming;
  }
  if (!incoming) return common::fail("Connection request is no longer pending");
  if (incoming->session_id != action.id) return common::fail("Connection request changed");
  {
    std::lock_guard lock(shared.mutex);
    shared.state.incoming.reset();
    shared.state.automatic_accept = false;
    ++shared.state.revision;
  }
  // The requesting device must be a Remote ID before anything is stored
  // under its name.
  auto source = requesting_remote_id(incoming->source_id.text());
  if (!source) return std::unexpected(source.error());
  auto devices = sqlite::list_devices(ctx.local.store, "");
  if (!devices) return std::unexpected(devices.error());
  bool saved = std::any_of(devices->begin(), devices->end(),
                           [&](const library::SavedDevice& d) { return d.device_id == *source; });
  if (!saved) {
    std::string name = incoming->source_name.empty() ? "Device " + connections::format_device_id(*source)
                                                     : incoming->source_name;
    if (auto r = sqlite::save_device(ctx.local.store, *source, name, "", sqlite::SaveMode::Add); !r) return r;
  }
  auto row = sqlite::begin_history(ctx.local.store, *source, library::SessionDirection::Incoming,
                                   incoming->source_name, incoming->source_email);
  if (!row) return std::unexpected(row.error());
  ctx.hosted_history = HostedHistory{std::move(*row), *source, steady_now(ctx)};

  auto password = draw_secret(ctx);
  if (!password) return std::unexpected(password.error());
  HostRequest request;
  if (incoming->direct_tcp && direct_tcp_allowed(ctx)) {
    auto proof = draw_secret(ctx);
    if (!proof) return std::unexpected(proof.error());
    request.direct_proof = std::move(*proof);
  }
  request.policy = ctx.local.access.host_policy;
  // The Host always serves TLS with this data folder's identity, whose
  // certificate the decision hands to the Controller (over a plain HTTP
  // service on this computer too, else the Controller has nothing to pin
  // and refuses the session). The relay needs HTTPS.
  request.tls_directory = tls_folder(ctx).string();
  if (https_service(ctx)) {
    auto relay = ctx.service->tunnel_url(incoming->session_id, "host");
    if (!relay) return std::unexpected(relay.error());
    request.relay = std::move(*relay);
  }
  request.bind = "0.0.0.0:" + std::to_string(ctx.local.access.listen_port);
  request.password = *password;
  request.attended_once = true;
  auto recording = recording_for_session(ctx.local.data_dir, ctx.local.access, action.automatic,
                                         incoming->source_id.text());
  if (!recording) return std::unexpected(recording.error());
  if (*recording) request.recording = RecordingRequest{(*recording)->path.string(), (*recording)->fps};

  auto input = ctx.ports->start_host_worker(request);
  if (!input) return std::unexpected(input.error());
  ctx.host_input = std::move(*input);
  ctx.accepted_request = AcceptedRequest{incoming->session_id, *password};
  {
    std::lock_guard lock(shared.mutex);
    shared.state.hosting = true;
    shared.state.host_status = "Preparing accepted connection…";
    shared.state.status = "Preparing connection…";
  }
  return common_refresh(ctx.local);
}

Result<void> reject_action(ControllerContext& ctx, const Action&) {
  if (!ctx.local.online) return common::fail("Sign in to manage remote connections");
  auto& shared = *ctx.local.state;
  std::optional<signaling::IncomingRequest> incoming;
  {
    std::lock_guard lock(shared.mutex);
    incoming = shared.state.incoming;
  }
  if (!incoming) return common::fail("Connection request is no longer pending");
  if (ctx.service == nullptr) return common::fail(ctx.client_error);
  if (auto sent = ctx.service->send_decision(incoming->session_id, false, 0, ""); !sent) return sent;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.incoming.reset();
    shared.state.automatic_accept = false;
    shared.state.status = "Connection rejected";
  }
  return common_refresh(ctx.local);
}

Result<void> host_status_action(ControllerContext& ctx, const Action& action) {
  constexpr std::string_view kReady = "Host ready ";
  constexpr std::string_view kHosting = "Hosting on ";
  auto& shared = *ctx.local.state;
  HostReady ready;
  const std::string_view line = action.comment;
  if (line.starts_with(kReady)) {
    auto parsed = parse_host_ready(line.substr(kReady.size()));
    if (!parsed) return common::fail("Invalid host readiness");
    ready = std::move(*parsed);
  } else if (line.starts_with(kHosting)) {
    ready.endpoint = std::string(line.substr(kHosting.size()));
  } else {
    {
      std::lock_guard lock(shared.mutex);
      shared.state.host_status = line.empty() ? std::string("Host could not start") : std::string(line);
      shared.state.status = shared.state.host_status;
    }
    return common_refresh(ctx.local);
  }
  if (!ctx.local.online || !ctx.host_input) return common::fail("Host session is no longer authorized");
  auto address = signaling::parse_socket_address(ready.endpoint);
  if (!address) return std::unexpected(address.error());
  if (!ctx.accepted_request) return common::fail("Missing accepted request");
  AcceptedRequest accepted = std::move(*ctx.accepted_request);
  ctx.accepted_request.reset();
  if (ctx.service == nullptr) return common::fail(ctx.client_error);
  auto certificate = ctx.ports->host_certificate_hex(tls_folder(ctx));
  if (!certificate) return std::unexpected(certificate.error());
  auto sent = ctx.service->accept_with_direct(accepted.session_id, address->port(), accepted.password, *certificate,
                                              ready.direct);
  if (!sent) return sent;
  ctx.hosted_session_id = accepted.session_id;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.incoming.reset();
    shared.state.host_status = "Host ready";
    shared.state.status = "Waiting for the approved device…";
  }
  return common_refresh(ctx.local);
}

Result<void> host_stopped_action(ControllerContext& ctx, const Action& action) {
  const bool completed = action.comment == "completed";
  ctx.host_input.reset();
  std::optional<std::string> session_id = std::move(ctx.hosted_session_id);
  ctx.hosted_session_id.reset();
  if (session_id) {
    if (ctx.service == nullptr) return common::fail(ctx.client_error);
    (void)ctx.service->send_connection_event(*session_id, completed ? "disconnected" : "failed",
                                             completed ? "Remote session ended" : "Host session failed");
  }
  auto& shared = *ctx.local.state;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.hosting = false;
    shared.state.incoming.reset();
    shared.state.automatic_accept = false;
    if (ctx.hosted_history) {
      HostedHistory hosted = std::move(*ctx.hosted_history);
      ctx.hosted_history.reset();
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steady_now(ctx) - hosted.started).count();
      auto finalized = sqlite::finalize_history(
          ctx.local.store, hosted.device_id, hosted.row.history.history_id,
          static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed),
          completed ? library::HistoryStatus::Completed : library::HistoryStatus::Failed,
          completed ? "session_closed" : "session_error");
      if (finalized && session_id) {
        // The comment is stored on the row, which carries the requesting
        // device's ID.
        ctx.comment_checks.push_back(
            CommentCheck{hosted.device_id.text(), hosted.row.history.history_id, *session_id, steady_now(ctx)});
      }
    }
    shared.state.status = shared.state.host_status;
  }
  if (completed && ctx.local.access.lock_after_session) {
    if (auto locked = ctx.ports->lock_workstation(); !locked) {
      log_error(ctx.local.data_dir, "lock_after_session", locked.error());
    }
  }
  return common_refresh(ctx.local);
}

}  // namespace telvo::launcher
