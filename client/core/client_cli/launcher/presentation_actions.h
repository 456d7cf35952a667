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
};

// The presentation windows' commands turned into the children's command
// lines; errors are the sentences the page shows.
class PresentationCommands {
public:
  virtual ~PresentationCommands() = default;
  virtual common::Result<std::string> presenter_command_line(std::string_view command_json) = 0;
  virtual common::Result<std::string> watch_command_line(std::string_view command_json) = 0;
};

// The presentation service as these handlers use it (with the signed-in
// user's presentation credentials).
class PresentationHub {
public:
  virtual ~PresentationHub() = default;
  // The number of invitations sent.
  virtual common::Result<std::uint64_t> invite_attendees(std::string_view presentation_id,
                                                         const std::vector<std::string>& device_ids,
                                                         const std::vector<std::string>& emails) = 0;
  // Tells the service, in the background, that the user declines.
  virtual void decline(std::string_view invitation_id) = 0;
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
  // Shows a saved file in the file manager; empty for the desktop's.
  std::function<common::Result<void>(const std::filesystem::path&)> reveal;
  // Unix seconds; empty for the clock.
  std::function<std::int64_t()> now;
};

// Runs the handler of "presentation_event", "watch_event",
// "presentation_command", "watch_command", "presentation_invite",
// "export_attendance", "broadcast_finished", "presentation_finished",
// "watch_finished", "leave_presentation", "presentation_invitations",
// "decline_presentation" and "clear_join_preview"; nullopt for any other
// name.
std::optional<common::Result<void>> run_presentation_action(ActionContext& ctx, PresentationContext& p,
                                                            const Action& action);

// "presentation_" + time stamp + "_attendance.csv" in the recording folder.
std::filesystem::path attendance_file(const std::filesystem::path& folder);

}  // namespace telvo::launcher
