// The launcher's command table and the controller's private record.
//
// The controller thread owns one ControllerContext and hands it, with each
// received Action, to dispatch_action; then execute_action's bookkeeping
// (the session list, `busy`, the failure's status text) follows.
//
// The online service and the worker children sit behind ControlService and
// SessionPorts, so that the controller hands in the real ones and tests hand
// in scripted ones.
//
//   ControllerContext ctx = ...;
//   execute_action(ctx, action);   // dispatch, then the common bookkeeping
#pragma once

#include "client_cli/launcher/account_actions.h"
#include "client_cli/launcher/actions.h"
#include "client_cli/launcher/presentation_actions.h"
#include "client_cli/workers/records.h"
#include "connections/identity/credentials.h"
#include "connections/records/brokering.h"
#include "connections/signaling/error.h"
#include "connections/store/history.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::launcher {

inline constexpr const char* kUpdateRequiredText = "Update required. Download the latest OVRA Telvo to continue.";
inline constexpr const char* kUnknownActionText = "Unknown launcher action";
inline constexpr const char* kSessionEndedText = "Session ended; you can save an optional Work Done comment";
inline constexpr const char* kConnectTimeoutText = "The connection could not be established. Please try again.";

// The online calls of the controller thread and of the session handlers.
class ControlService {
public:
  virtual ~ControlService() = default;
  // The registered Remote ID, when known.
  virtual std::optional<std::string> registered_remote_id() = 0;
  virtual std::string service_address() = 0;
  virtual common::Result<signaling::ConnectionStatus> request_connection(std::string_view remote_id) = 0;
  virtual common::Result<signaling::ConnectionStatus> connection_status(std::string_view session_id) = 0;
  virtual common::Result<void> send_decision(std::string_view session_id, bool accepted, std::uint16_t port,
                                             std::string_view access_key) = 0;
  virtual common::Result<void> accept_with_direct(std::string_view session_id, std::uint16_t port,
                                                  std::string_view access_key, std::string_view certificate,
                                                  const std::optional<signaling::DirectOffer>& direct) = 0;
  virtual common::Result<void> send_connection_event(std::string_view session_id, std::string_view event,
                                                     std::string_view reason) = 0;
  virtual common::Result<signaling::RelayCredentials> tunnel_url(std::string_view session_id,
                                                                 std::string_view role) = 0;
  virtual common::Result<std::optional<std::string>> fetch_comment(std::string_view session_id) = 0;
  // The periodic calls of the controller thread.
  virtual bool signed_in() = 0;
  virtual signaling::Result<signaling::ClientUpdate> check_update() = 0;
  // Registers with port 0; a login expiry keeps its kind.
  virtual signaling::Result<connections::DeviceId> register_device() = 0;
  virtual common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() = 0;
  virtual common::Result<std::vector<signaling::IncomingRequest>> pending_requests() = 0;
  virtual common::Result<std::vector<std::string>> query_presence(const std::vector<std::string>& device_ids) = 0;
};

// The worker children and the monitor threads that the session handlers
// start. Each started monitor posts its result as an action later.
class SessionPorts {
public:
  virtual ~SessionPorts() = default;
  // Starts a session worker for an accepted request; its standard input.
  // Its watcher posts "finished" or "failed" when it ends.
  virtual common::Result<std::unique_ptr<ChildInput>> spawn_session_worker(
      const std::filesystem::path& data_dir, const std::string& label, const signaling::ConnectionStatus& status,
      const std::string& account_name, const std::string& account_email) = 0;
  // Starts a host worker and writes the request line to it; its standard
  // input. Its watcher posts "host_status", then "host_stopped". A failed
  // write kills and reaps the child before the error returns.
  virtual common::Result<std::unique_ptr<ChildInput>> start_host_worker(const HostRequest& request) = 0;
  virtual void poll_outgoing_request(const std::string& session_id, const std::string& remote_id) = 0;
  virtual void poll_accepted_request(const std::string& session_id) = 0;
  virtual void cancel_pending_request(const std::string& session_id) = 0;
  // The Host's certificate (DER as lower-case hex) from the TLS folder.
  virtual common::Result<std::string> host_certificate_hex(const std::filesystem::path& tls_dir) = 0;
  // Locks the workstation.
  virtual common::Result<void> lock_workstation() = 0;
};

// One outgoing session, pending or with its worker running.
struct OutgoingSession {
  std::unique_ptr<ChildInput> input;  // none while the request is pending
  std::string device_id;              // nine digits
  std::string status;                 // "Waiting for approval", "Connecting", "Connected", "Disconnecting"
  std::int64_t requested_at = 0;      // Unix seconds
};
using SessionTable = std::map<std::string, OutgoingSession>;

// An incoming session whose Work Done comment is awaited.
struct CommentCheck {
  std::string device_id;  // the requesting device, as stored on the history row
  std::string history_id;
  std::string session_id;
  std::chrono::steady_clock::time_point queued_at;
};

struct AcceptedRequest {
  std::string session_id;
  std::string password;
};

struct HostedHistory {
  sqlite::BegunHistory row;
  connections::DeviceId device_id;
  std::chrono::steady_clock::time_point started;
};

struct ControllerContext {
  // The library, settings and comment handlers' part (data folder, store,
  // shared state, `online`, the comment sessions, the access settings).
  ActionContext local;
  AccountContext account;
  PresentationContext presentation;
  // Null while the service client could not be opened; `client_error` is
  // then the opening error's text.
  ControlService* service = nullptr;
  std::string client_error;
  SessionPorts* ports = nullptr;

  bool update_required = false;
  std::unique_ptr<ChildInput> host_input;
  std::optional<AcceptedRequest> accepted_request;
  SessionTable sessions;
  std::optional<std::string> hosted_session_id;
  std::optional<HostedHistory> hosted_history;
  std::vector<CommentCheck> comment_checks;

  // The clocks and the random source; empty for the system's.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::int64_t()> unix_now;
  std::function<common::Result<std::array<std::uint8_t, 32>>()> random32;
  // The environment variable TELVO_DIRECT_TCP; empty for the process's.
  std::function<std::optional<std::string>()> direct_tcp_setting;
};

// The action names of the table, exact.
bool is_known_action(std::string_view name);
// Whether the name passes while an update is required: the sign-out and
// download actions, the end of the hosted session, the disconnect, and the
// final actions of the presentation children (so that their state is
// always released).
bool passes_update_gate(std::string_view name);

// Runs the handler of one action.
common::Result<void> dispatch_action(const Action& action, ControllerContext& ctx);

// Dispatches, then: a failed "connection_status" drops its session; the
// page's session list and `busy` are rebuilt; a failure is logged under the
// action's name and becomes `status` (and `reportingStatus`, the
// presentation's message or `hostStatus` for their names).
void execute_action(ControllerContext& ctx, const Action& action);

// The session table as the page's list is built from it.
std::map<std::string, SessionEntry> session_entries(const SessionTable& sessions);

// Fails when a session to `remote_id` exists, then when four exist.
common::Result<void> admit_session(const SessionTable& sessions, std::string_view remote_id);
// Both checks again, then a duplicate session id; records the pending entry.
common::Result<void> record_pending(SessionTable& sessions, std::string_view session_id, std::string_view remote_id,
                                    std::int64_t now_unix);

// The outgoing handlers.
common::Result<void> connect_action(ControllerContext& ctx, const Action& action);
common::Result<void> connection_status_action(ControllerContext& ctx, const Action& action);
common::Result<void> connected_action(ControllerContext& ctx, const Action& action);
common::Result<void> finished_action(ControllerContext& ctx, const Action& action);
common::Result<void> failed_action(ControllerContext& ctx, const Action& action);
common::Result<void> disconnect_session_action(ControllerContext& ctx, const Action& action);

// The incoming handlers.
common::Result<void> accept_action(ControllerContext& ctx, const Action& action);
common::Result<void> reject_action(ControllerContext& ctx, const Action& action);
common::Result<void> host_status_action(ControllerContext& ctx, const Action& action);
common::Result<void> host_stopped_action(ControllerContext& ctx, const Action& action);

// 64 lower-case hex characters of 32 random bytes.
std::string hex_secret(const std::array<std::uint8_t, 32>& bytes);
// 32 bytes from the system's random source.
common::Result<std::array<std::uint8_t, 32>> system_random32();

}  // namespace telvo::launcher
