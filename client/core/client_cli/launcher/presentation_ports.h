// The real implementations behind the launcher's presentation handlers: the
// window commands checked by the presentation module, the presentation
// children as processes of this program, and the presentation service's
// HTTP calls.
//
//   ProcessChildren children(sender, "/proc/self/exe", sources);
//   p.children = &children;
//   p.kill_attendee = [&p] { ProcessChildren::kill(p.attendee_child); };
#pragma once

#include "client_cli/cli/entry.h"
#include "client_cli/launcher/monitors.h"
#include "client_cli/launcher/presentation_actions.h"
#include "client_cli/presentation/devices.h"
#include "connections/identity/credentials.h"
#include "connections/signaling/client.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

namespace telvo::launcher {

class ModuleCommands final : public PresentationCommands {
public:
  common::Result<std::string> presenter_command_line(std::string_view notes) override;
  common::Result<std::string> watch_command_line(std::string_view notes) override;
};

// The presentation service's calls with the credentials of `credentials`
// (asked afresh for every call). A decline is sent on a short-lived thread
// of its own whose error is dropped.
class ServicePresentationHub : public PresentationHub {
public:
  using CredentialSource = std::function<common::Result<signaling::PresentationCredentials>()>;
  explicit ServicePresentationHub(CredentialSource credentials) : credentials_(std::move(credentials)) {}
  common::Result<std::string> credentials() override;
  common::Result<CreatedPresentation> create_presentation(std::string_view title) override;
  common::Result<FoundPresentation> lookup_presentation(std::string_view code) override;
  common::Result<std::vector<InvitationView>> list_invitations() override;
  common::Result<std::uint64_t> invite_attendees(std::string_view presentation_id,
                                                 const std::vector<std::string>& device_ids,
                                                 const std::vector<std::string>& emails) override;
  void decline(std::string_view invitation_id) override;

private:
  CredentialSource credentials_;
};

// The same with the credentials of the signaling client's stored state:
// "Sign in to use presentations" without a client or an account.
class SignalingPresentationHub final : public ServicePresentationHub {
public:
  explicit SignalingPresentationHub(std::function<std::optional<signaling::SignalingClient>()> client);
};

// Children are `program` with the given arguments (never through a shell),
// standard input and output as pipes, standard error discarded. Each
// monitor is a thread that reads the child's output through an 8192-byte
// buffer and posts what it learns on `sender`.
class ProcessChildren final : public PresentationChildren {
public:
  ProcessChildren(ActionSender sender, std::filesystem::path program, presentation::DeviceSources sources);

  PresentationDevices device_lists() override;
  common::Result<std::vector<std::string>> record_arguments(std::string_view request_json,
                                                            const std::optional<std::filesystem::path>& output,
                                                            bool broadcast) override;
  common::Result<StartedChild> start(const std::vector<std::string>& args) override;
  // "presentation_finished": notes the recording path, comment the child's
  // last line.
  void watch_record(std::shared_ptr<void> child, const std::filesystem::path& output) override;
  // "presentation_event" per line, then "broadcast_finished": notes the
  // recording path (empty for none), comment the exit status.
  void watch_broadcast(std::shared_ptr<void> child, const std::optional<std::filesystem::path>& output) override;
  // "watch_event" per line, then "watch_finished": comment the exit status.
  void watch_attendee(std::shared_ptr<void> child) override;

  // Ends the child behind a handle of start() while it runs; nothing once
  // it has ended.
  static void kill(const std::shared_ptr<void>& child);

private:
  ActionSender sender_;
  std::filesystem::path program_;
  presentation::DeviceSources sources_;
};

// The device lists of this machine: the monitors in the stage's order (the
// order in which the recorder child numbers them), the sound server's
// microphones and default output, and the cameras.
presentation::DeviceSources media_device_sources();

// True when this build has both presentation roles, so that the launcher
// page may offer presentations.
bool presentation_roles_available(const main::RoleHandlers& roles);

// One invitation fetch: clears `in_flight`, then posts, without waiting,
// "presentation_invitations" with the list as a JSON array ("[]" after an
// error) and `enabled` true exactly when the fetch succeeded.
void post_invitations(PresentationHub& hub, std::atomic<bool>& in_flight, const ActionSender& sender);

// The monitors' reading, on any descriptor: every line of `fd` posted as
// `action` with the line as comment, until the end of the output or a read
// error; and the last line of `fd`. Neither closes `fd`.
void post_event_lines(int fd, const std::string& action, const Post& post);
std::string last_output_line(int fd);

}  // namespace telvo::launcher
