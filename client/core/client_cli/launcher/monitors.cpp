#include "client_cli/launcher/monitors.h"

#include "client_cli/workers/records.h"
#include "client_cli/launcher/text.h"

namespace telvo::launcher {

namespace {

Action named(const char* name) {
  Action a;
  a.action = name;
  return a;
}

}  // namespace

void poll_outgoing_request(const StatusCall& status, const Pause& pause, const Post& post,
                           const std::string& session_id, const std::string& remote_id) {
  for (int counted = 0; counted < kOutgoingPolls;) {
    pause();
    auto reply = status(session_id);
    if (!reply || reply->state == "CONNECTION_REQUESTED") {
      ++counted;
      continue;
    }
    Action a = named("connection_status");
    a.id = remote_id;
    a.session_id = session_id;
    write_connection_status(a.comment, *reply);
    post(std::move(a));
    return;
  }
  Action a = named("failed");
  a.session_id = session_id;
  a.comment = "The connection could not be established. Please try again.";
  post(std::move(a));
}

void poll_social_login(const SocialCall& poll, const Pause& pause, const Post& post, const std::string& flow_id) {
  for (int i = 0; i < kSocialPolls; ++i) {
    pause();
    auto polled = poll(flow_id);
    if (polled && !*polled) continue;
    Action a;
    if (!polled) {
      a.action = "failed";
      a.comment = polled.error().message();
    } else {
      a.action = "social_complete";
      write_account_user(a.comment, **polled);
    }
    post(std::move(a));
    return;
  }
  Action a = named("failed");
  a.comment = "Social login timed out";
  post(std::move(a));
}

void poll_accepted_request(const StatusCall& status, const Pause& pause, const Post& post,
                           const std::string& session_id) {
  for (int i = 0; i < kAcceptedPolls; ++i) {
    pause();
    auto reply = status(session_id);
    if (!reply) continue;
    if (reply->state == "CONNECTION_ESTABLISHED") {
      Action a = named("connected");
      a.session_id = session_id;
      post(std::move(a));
      return;
    }
    if (reply->state == "CONNECTION_FAILED" || reply->state == "CONNECTION_DISCONNECTED") return;
  }
}

Action host_status_report(const common::Result<std::string>& first_line) {
  Action a = named("host_status");
  a.comment = first_line ? trim_ascii_space(*first_line) : std::string();
  if (a.comment.empty()) {
    a.comment = first_line ? std::string(kHostExitedText) : "Host startup failed: " + first_line.error().message();
  }
  return a;
}

Action host_stopped_report(const common::Result<int>& exit_code) {
  Action a = named("host_stopped");
  a.comment = exit_code && *exit_code == 0 ? "completed" : "failed";
  return a;
}

Action session_worker_report(const std::string& session_id, const common::Result<std::string>& output) {
  Action a;
  a.session_id = session_id;
  if (output) {
    if (auto outcome = parse_outcome(*output)) {
      a.action = "finished";
      write_outcome(a.comment, *outcome);
      return a;
    }
  }
  a.action = "failed";
  a.comment = kWorkerFailedText;
  return a;
}

}  // namespace telvo::launcher
