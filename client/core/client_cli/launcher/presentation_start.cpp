#include "client_cli/launcher/presentation_start.h"

#include "client_cli/launcher/access.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/text.h"
#include "client_cli/presentation/lines.h"
#include "client_cli/presentation/requests.h"
#include "client_cli/presentation/timestamp.h"
#include "common/atomic_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace telvo::launcher {

std::filesystem::path presentation_recording_file(const std::filesystem::path& folder) {
  return folder / ("presentation_" + presentation::timestamp_name() + ".mp4");
}

common::Result<std::vector<InvitationView>> fetch_invitations(PresentationHub& hub) { return hub.list_invitations(); }

common::Result<std::string> child_secrets_line(std::string_view credentials_json, std::string_view presentation_id,
                                               const std::optional<std::filesystem::path>& record_dir) {
  auto credentials = signaling::parse_presentation_credentials(credentials_json);
  if (!credentials) return common::fail("Sign in to use presentations");
  presentation::ChildSecrets secrets;
  secrets.credentials = std::move(*credentials);
  secrets.id = std::string(presentation_id);
  if (record_dir) secrets.record_dir = record_dir->string();
  return presentation::child_secrets_line(secrets);
}

namespace presentation_start {

namespace {

using common::Result;
using nlohmann::json;

Result<std::filesystem::path> recording_folder(ActionContext& ctx) {
  const auto folder = effective_recording_folder(ctx.access, ctx.data_dir);
  if (!common::create_directories(folder, 0700)) return common::fail("Cannot create the recording folder");
  return folder;
}

Result<PresentationHub*> hub(PresentationContext& p) {
  if (p.hub == nullptr) return common::fail("Presentations are unavailable");
  return p.hub;
}

Result<PresentationChildren*> children(PresentationContext& p) {
  if (p.children == nullptr) return common::fail("Presentations are unavailable");
  return p.children;
}

bool nine_digits(std::string_view id) {
  return id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<void> devices(ActionContext& ctx, PresentationContext& p) {
  if (!ctx.online) return common::fail("Sign in to record a presentation");
  auto kids = children(p);
  if (!kids) return std::unexpected(kids.error());
  PresentationDevices lists = (*kids)->device_lists();
  std::lock_guard lock(ctx.state->mutex);
  ctx.state->state.presentation = std::move(lists);
  ++ctx.state->state.revision;
  return {};
}

Result<void> record(ActionContext& ctx, PresentationContext& p, const Action& a) {
  if (!ctx.online) return common::fail("Sign in to record a presentation");
  {
    std::lock_guard lock(ctx.state->mutex);
    if (!ctx.state->state.presentation_recording.empty()) {
      return common::fail("A presentation is already being recorded");
    }
  }
  if (auto request = presentation::read_record_request(a.notes); !request) return std::unexpected(request.error());
  auto kids = children(p);
  if (!kids) return std::unexpected(kids.error());
  auto folder = recording_folder(ctx);
  if (!folder) return std::unexpected(folder.error());
  const auto path = presentation_recording_file(*folder);
  auto args = (*kids)->record_arguments(a.notes, path, false);
  if (!args) return std::unexpected(args.error());
  auto child = (*kids)->start(*args);
  if (!child) return common::fail("Cannot start the recorder");
  {
    std::lock_guard lock(ctx.state->mutex);
    ctx.state->state.presentation_recording = path.string();
    ctx.state->state.status = "Recording your presentation. Use the bar at the top of the screen to pause or stop.";
    ++ctx.state->state.revision;
  }
  (*kids)->watch_record(child->handle, path);
  return {};
}

Result<void> broadcast(ActionContext& ctx, PresentationContext& p, const Action& a) {
  if (!ctx.online) return common::fail("Sign in to present");
  {
    std::lock_guard lock(ctx.state->mutex);
    const LauncherState& s = ctx.state->state;
    if (s.presenting || s.watching || !s.presentation_recording.empty()) {
      return common::fail("Finish the current presentation or recording first");
    }
  }
  auto request = presentation::read_broadcast_request(a.notes);
  if (!request) return std::unexpected(request.error());
  auto service = hub(p);
  if (!service) return std::unexpected(service.error());
  auto kids = children(p);
  if (!kids) return std::unexpected(kids.error());
  auto credentials = (*service)->credentials();
  if (!credentials) return std::unexpected(credentials.error());

  // The folder is made whenever the child is given it: for the recording
  // from the start, or for one that the presenter starts later.
  auto folder = recording_folder(ctx);
  if (!folder) return std::unexpected(folder.error());
  std::optional<std::filesystem::path> output;
  if (request->record) output = presentation_recording_file(*folder);
  auto args = (*kids)->record_arguments(a.notes, output, true);
  if (!args) return std::unexpected(args.error());
  if (!output) {
    args->push_back("--record-dir");
    args->push_back(folder->string());
  }

  auto created = (*service)->create_presentation(trim_space(request->title));
  if (!created) return std::unexpected(created.error());
  std::string message;
  if (!request->invite_device_ids.empty() || !request->invite_emails.empty()) {
    auto invited = (*service)->invite_attendees(created->id, request->invite_device_ids, request->invite_emails);
    message = invited ? "Invited " + std::to_string(*invited) : "Invitations failed: " + invited.error().chain_text();
  }

  auto secrets = child_secrets_line(*credentials, created->id, std::nullopt);
  if (!secrets) return std::unexpected(secrets.error());
  auto child = (*kids)->start(*args);
  if (!child) return common::fail("Cannot start the presentation");
  if (!child->input) return common::fail("Missing presentation input");
  auto written = child->input->write_line(*secrets);
  if (!written) return written;
  p.presenter_input = std::move(child->input);
  p.last_ui_line.clear();

  PresenterView view;
  view.id = created->id;
  view.code = created->code;
  view.title = created->title;
  view.max_attendees = created->max_attendees;
  view.state = "starting";
  view.message = message;
  view.recording = output.has_value();
  if (output) view.recording_path = output->string();
  view.camera = view.camera_visible = presentation::names_camera(request->choices);
  view.chat_enabled = true;
  {
    std::lock_guard lock(ctx.state->mutex);
    ctx.state->state.presenting = std::move(view);
    ctx.state->state.status = "Presentation started. Share the code with attendees.";
    ++ctx.state->state.revision;
  }
  (*kids)->watch_broadcast(child->handle, output);
  return {};
}

Result<void> lookup(ActionContext& ctx, PresentationContext& p, const Action& a) {
  if (!ctx.online) return common::fail("Sign in to join a presentation");
  auto service = hub(p);
  if (!service) return std::unexpected(service.error());
  auto credentials = (*service)->credentials();
  if (!credentials) return std::unexpected(credentials.error());
  auto found = (*service)->lookup_presentation(a.notes);
  if (!found) return std::unexpected(found.error());
  if (found->locked) return common::fail("The presenter locked this presentation");
  std::lock_guard lock(ctx.state->mutex);
  ctx.state->state.join_preview = InvitationView{found->id, found->code, found->title, found->presenter_name, ""};
  ++ctx.state->state.revision;
  return {};
}

Result<void> join(ActionContext& ctx, PresentationContext& p, const Action& a) {
  if (!ctx.online) return common::fail("Sign in to join a presentation");
  if (!nine_digits(a.id)) return common::fail("Unknown presentation");
  {
    std::lock_guard lock(ctx.state->mutex);
    if (ctx.state->state.watching) return common::fail("You are already watching a presentation");
    if (ctx.state->state.presenting) return common::fail("End your presentation first");
  }
  auto service = hub(p);
  if (!service) return std::unexpected(service.error());
  auto kids = children(p);
  if (!kids) return std::unexpected(kids.error());
  auto credentials = (*service)->credentials();
  if (!credentials) return std::unexpected(credentials.error());
  auto secrets = child_secrets_line(*credentials, a.id, effective_recording_folder(ctx.access, ctx.data_dir));
  if (!secrets) return std::unexpected(secrets.error());
  auto child = (*kids)->start({"present-watch"});
  if (!child) return common::fail("Cannot open the presentation window");
  if (!child->input) return common::fail("Missing presentation input");
  auto written = child->input->write_line(*secrets);
  if (!written) return written;
  p.attendee_input = std::move(child->input);
  p.attendee_child = child->handle;

  {
    std::lock_guard lock(ctx.state->mutex);
    LauncherState& s = ctx.state->state;
    std::string title, presenter;
    const std::optional<InvitationView> preview = std::move(s.join_preview);
    s.join_preview.reset();
    if (preview && preview->id == a.id) {
      title = preview->title;
      presenter = preview->presenter_name;
    } else {
      for (const InvitationView& invitation : s.presentation_invitations) {
        if (invitation.id == a.id) {
          title = invitation.title;
          presenter = invitation.presenter_name;
          break;
        }
      }
    }
    std::erase_if(s.presentation_invitations, [&](const InvitationView& i) { return i.id == a.id; });
    AttendeeView view;
    view.id = a.id;
    view.title = title;
    view.presenter_name = presenter;
    view.state = "connecting";
    view.chat_enabled = true;
    s.watching = std::move(view);
    ++s.revision;
  }
  p.declined_invitations.insert(a.id);
  (*kids)->watch_attendee(child->handle);
  return {};
}

}  // namespace presentation_start
}  // namespace telvo::launcher
