// The monitor loops of the launcher: each polls the online service or
// waits for a child and reports only by posting one action (or none).
// The loops take their calls, their pause and their posting as functions,
// so they run on a thread of their own in the launcher and directly in
// tests.
//
//   std::thread([=] { poll_outgoing_request(status_of, pause_500ms, post, id, remote); }).detach();
#pragma once

#include "client_cli/launcher/action.h"
#include "common/error.h"
#include "connections/records/account.h"
#include "connections/records/brokering.h"

#include <functional>
#include <string>
#include <string_view>

namespace telvo::launcher {

inline constexpr int kOutgoingPolls = 125;
inline constexpr int kAcceptedPolls = 60;
inline constexpr const char* kHostExitedText =
    "Host exited before reporting readiness. Check the listening address.";
inline constexpr const char* kWorkerFailedText = "Connection failed. Please try again.";

using StatusCall = std::function<common::Result<signaling::ConnectionStatus>(std::string_view session_id)>;
using Pause = std::function<void()>;
using Post = std::function<void(Action)>;

// Up to 125 counted polls, each after a pause: an error or
// "CONNECTION_REQUESTED" counts; any other state posts "connection_status"
// with the whole record. When the count is used up, "failed" with the
// timeout text.
void poll_outgoing_request(const StatusCall& status, const Pause& pause, const Post& post,
                           const std::string& session_id, const std::string& remote_id);

inline constexpr int kSocialPolls = 120;
using SocialCall = std::function<common::Result<std::optional<signaling::AccountUser>>(std::string_view flow_id)>;

// Up to 120 polls, each after a pause: the signed-in user posts
// "social_complete" with the user record; the first error posts "failed"
// with its text; after the last pending poll, "failed" with
// "Social login timed out".
void poll_social_login(const SocialCall& poll, const Pause& pause, const Post& post, const std::string& flow_id);

// Up to 60 polls: "CONNECTION_ESTABLISHED" posts "connected"; a failed or
// disconnected state, or the end of the count, ends without posting.
void poll_accepted_request(const StatusCall& status, const Pause& pause, const Post& post,
                           const std::string& session_id);

// The host worker's readiness as "host_status": its first output line
// trimmed, or the failure text for a failed read, an empty line or no line.
Action host_status_report(const common::Result<std::string>& first_line);
// The host worker's end as "host_stopped": "completed" for exit code 0,
// "failed" for any other code or a failed wait.
Action host_stopped_report(const common::Result<int>& exit_code);

// The session worker's end: "finished" with its outcome written again, or
// "failed" with the failure text when the wait failed or the output is no
// outcome.
Action session_worker_report(const std::string& session_id, const common::Result<std::string>& output);

}  // namespace telvo::launcher
