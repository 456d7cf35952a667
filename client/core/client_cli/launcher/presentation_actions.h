// The launcher's handlers for running presentations: the event lines of
// the presentation children, the commands of the presentation windows
// relayed to them, invitations, the attendance list, and the end of a
// broadcast, a local recording or an attended presentation.
//
// The children, the presentation service and the command vocabulary of the
// presentation windows sit behind small interfaces; the controller hands
// in the real ones.
#pragma once

#include "client_cli/launcher/actions.h"
#include "client_cli/launcher/presentation_events.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace telvo::launcher {

// The standard input of a presentation child. Dropping it closes the pipe.
class ChildInput {
public:
  virtual ~ChildInput() = default;
  // Writes `line` and a line feed.
  virtual common::Result<void> write_line(std::string_view line) = 0;
  // The same for a UI state line, which a newer one makes obsolete: an
  // input that queues may replace one still waiting.
  virtual common::Result<void> write_state_line(std::string_view line) { return write_line(line); }
};

// The presentation windows' commands turned into the children's command
// lines; errors are the sentences the page shows.
class PresentationCommands {
public:
  virtual ~PresentationCommands() = default;
  virtual common::Result<std::string> presenter_command_line(std::string_view command_json) = 0;
  virtual common::Result<std::string> watch_command_line(std::string_view command_json) = 0;
};

// What the presentation service answers to a new presentation and to a
// code lookup.
struct CreatedPresentation {
  std::string id;
  std::string code;
  std::string title;
  std::uint64_t max_attendees = 0;
};
struct FoundPresentation {
  std::string id;
  std::string code;
  std::string title;
  bool locked = false;
  std::string presenter_name;
};

// The presentation service as these handlers use it (with the signed-in
// user's presentation credentials).
class PresentationHub {
public:
  virtual ~PresentationHub() = default;
  // The user's presentation credentials as the compact JSON object that the
  // children receive; the handlers ask for it before any other call.
  virtual common::Result<std::string> credentials() = 0;
  virtual common::Result<CreatedPresentation> create_presentation(std::string_view title) = 0;
  virtual common::Result<FoundPresentation> lookup_presentation(std::string_view code) = 0;
  // The open invitations of the user, in the service's order.
  virtual common::Result<std::vector<InvitationView>> list_invitations() = 0;
  // The number of invitations sent.
  virtual common::Result<std::uint64_t> invite_attendees(std::string_view presentation_id,
                                                         const std::vector<std::string>& device_ids,
                                                         const std::vector<std::string>& emails) = 0;
  // Tells the service, in the background, that the user declines.
  virtual void decline(std::string_view invitation_id) = 0;
};

// A started presentation child: its standard input and the handle its
// monitor waits on.
struct StartedChild {
  std::unique_ptr<ChildInput> input;  // null when the pipe could not be had
  std::shared_ptr<void> handle;
};

// The presentation children and the capture devices.
class PresentationChildren {
public:
  virtual ~PresentationChildren() = default;
  virtual PresentationDevices device_lists() = 0;
  // The arguments of a recorder child ("present-record" first) for the
  // capture choices in `request_json`, or the wrong choice's sentence.
  virtual common::Result<std::vector<std::string>> record_arguments(std::string_view request_json,
                                                                    const std::optional<std::filesystem::path>& output,
                                                                    bool broadcast) = 0;
  // Starts this program with `args`, standard input and output as pipes.
  virtual common::Result<StartedChild> start(const std::vector<std::string>& args) = 0;
  // The monitors: each posts the child's final action when it ends.
  virtual void watch_record(std::shared_ptr<void> child, const std::filesystem::path& output) = 0;
  virtual void watch_broadcast(std::shared_ptr<void> child, const std::optional<std::filesystem::path>& output) = 0;
  virtual void watch_attendee(std::shared_ptr<void> child) = 0;
};

inline constexpr std::chrono::seconds kInvitationPeriod{15};
inline constexpr std::chrono::seconds kInvitationRetryPeriod{300};

struct PresentationContext {
  std::unique_ptr<ChildInput> presenter_input;
  std::unique_ptr<ChildInput> attendee_input;
  // Ends the attendee child, when one runs.
  std::function<void()> kill_attendee;
  std::set<std::string> declined_invitations;
  std::chrono::seconds invitation_period = kInvitationPeriod;
  // The controller's own sender: relayed window commands go in here.
  ActionSender sender;
  // Runs a relayed command at once when the channel has no room: the
  // controller is the channel's only reader, so it never waits on it.
  std::function<common::Result<void>(const Action&)> run_now;
  PresentationCommands* commands = nullptr;
  PresentationHub* hub = nullptr;
  PresentationChildren* children = nullptr;
  // The attendee child, shared with its monitor.
  std::shared_ptr<void> attendee_child;
  // The interface line last written to the children; emptied when a
  // broadcast starts so that the controller writes it again.
  std::string last_ui_line;
  // Shows a saved file in the file manager; empty for the desktop's.
  std::function<common::Result<void>(const std::filesystem::path&)> reveal;
  // Unix seconds; empty for the clock.
  std::function<std::int64_t()> now;
};

// Runs the handler of "presentation_devices", "start_presentation",
// "start_broadcast", "presentation_lookup", "join_presentation",
// "presentation_event", "watch_event",
// "presentation_command", "watch_command", "presentation_invite",
// "export_attendance", "broadcast_finished", "presentation_finished",
// "watch_finished", "leave_presentation", "presentation_invitations",
// "decline_presentation" and "clear_join_preview"; nullopt for any other
// name.
std::optional<common::Result<void>> run_presentation_action(ActionContext& ctx, PresentationContext& p,
                                                            const Action& action);

// "presentation_" + time stamp + "_attendance.csv" in the recording folder.
std::filesystem::path attendance_file(const std::filesystem::path& folder);
// "presentation_" + time stamp + ".mp4" in the recording folder.
std::filesystem::path presentation_recording_file(const std::filesystem::path& folder);

// The invitations for the page, as the service lists them.
common::Result<std::vector<InvitationView>> fetch_invitations(PresentationHub& hub);

// The first input line of a presentation child; fails when the credentials
// do not read or a text is not valid UTF-8.
common::Result<std::string> child_secrets_line(std::string_view credentials_json, std::string_view presentation_id,
                                               const std::optional<std::filesystem::path>& record_dir);

}  // namespace telvo::launcher
