// The launcher's controller thread: loads the local data once, then loops
// for the life of the process, running the periodic work (update check,
// registration, incoming requests, activity status, invitations, report
// upload, presence, the hosted session's status, incoming Work Done
// comments, the presentation children's interface line) and executing the
// actions of the channel one at a time.
//
//   Controller c = ...;             // context, channel ends, clock, hooks
//   controller_start(c);            // once
//   controller_loop(c);             // until no sender is left
//
// The clock is injectable; periodic_pass runs one pass without waiting, so
// the timers are tested with a fake clock.
#pragma once

#include "client_cli/launcher/dispatch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvo::launcher {

inline constexpr const char* kReconnectingText = "Reconnecting…";
inline constexpr const char* kUnavailableText = "Service unavailable. Waiting to reconnect…";
inline constexpr const char* kLoginExpiredStatus = "Login expired. Sign in again.";
inline constexpr std::chrono::seconds kCommentCheckLimit{600};
// The service status after a login expiry, until the next sign-in.
inline constexpr std::string_view kLoginRequiredText = "Login required";
// How often a service client that could not be opened is opened again.
inline constexpr std::chrono::seconds kServiceReopenPeriod{30};

struct ControllerTimers {
  using Tp = std::chrono::steady_clock::time_point;
  Tp update, registration, requests, invitations, report, presence, status, comments;
};

// The report upload's period after `failures` consecutive failures:
// 60 s × 2^min(failures, 5).
std::chrono::seconds report_period(std::uint32_t failures);

struct Controller {
  ControllerContext ctx;
  ActionSender sender;  // the controller's own (automatic acceptance, monitors)
  ActionReceiver receiver;
  ControllerTimers timers;
  std::optional<std::chrono::steady_clock::time_point> first_failure;
  std::shared_ptr<std::atomic<bool>> invitations_in_flight = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> report_in_flight = std::make_shared<std::atomic<bool>>(false);
  // The activity monitor's status line; empty while none runs.
  std::function<std::string()> activity_status;
  // Start the invitation fetch and the report upload on threads of their
  // own; each clears its flag when its call has returned.
  std::function<void()> start_invitations;
  std::function<void()> start_report_upload;
  // The interface line of the presentation children; empty: none.
  std::function<std::string(const LauncherState&)> ui_state_line;
  // Set while the service client could not be opened (its settings were
  // unreadable at start: a database busy for a while, say): the time of the
  // last attempt. Until it opens `apiStatus` says the service is
  // unavailable, and every kServiceReopenPeriod `reopen_service` tries
  // again: true when it opened, having then put the client in the context
  // and shown it (show_client).
  std::optional<std::chrono::steady_clock::time_point> service_failed_at;
  std::function<bool()> reopen_service;
};

// What the state shows of a service client that opened: the Remote ID it
// registered (else "Acquiring ID…"), the last account, and the signed-in
// user. `revision` is left to the caller.
void show_client(LauncherState& s, const ControllerContext& ctx, const std::optional<std::string>& remote_id,
                 const std::optional<signaling::AccountUser>& user, const std::string& last_name,
                 const std::string& last_email);

// Sets every timer as at start (`now` the start time) and the members'
// start values.
void reset_timers(Controller& c, std::chrono::steady_clock::time_point now);

// Loads the access settings from the context's settings table at start.
// When they cannot be read the restrictive stand-in is in force, saves are
// refused, and every pass after kAccessReloadPeriod tries again.
void load_access(Controller& c);

// Loads the saved devices and the rows that wait for a comment and fills
// the state ("Ready", or why the access settings are not in force); an
// error shows its text as `status` instead.
void controller_start(Controller& c, const std::optional<std::string>& remote_id,
                      const std::optional<signaling::AccountUser>& user, const std::string& last_name,
                      const std::string& last_email, const ReportingInputs& reporting);

// One pass of periodic work, without waiting. Before each of its online
// calls, one action already waiting in the channel is executed.
// False when a login expiry ended the pass early: the next pass then starts
// at once, without waiting for an action.
bool periodic_pass(Controller& c);

// The passes and the actions until the receiver reports that no sender is
// left; waits at most one second for an action.
void controller_loop(Controller& c);

// The handling of a required update and of an expired sign-in.
void handle_required_update(ControllerContext& ctx);
void handle_login_expiry(Controller& c);

}  // namespace telvo::launcher
