#include "client_cli/launcher/presentation_actions.h"

#include "client_cli/launcher/access.h"
#include "client_cli/launcher/desktop.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/presentation_start.h"
#include "client_cli/presentation/timestamp.h"
#include "common/atomic_file.h"

#include <chrono>
#include <mutex>

namespace telvo::launcher {

namespace {

using common::Result;
using nlohmann::json;

using presentation::kRecordChildActions;
using presentation::kWatchChildActions;

bool flag(const json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> text(const json& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void apply_presenter_event(PresenterView& view, const json& e, std::int64_t now) {
  const std::string event = text(e, "event").value_or("");
  if (event == "chat") {
    push_chat_line(view.chat, e);
  } else if (event == "ended") {
    view.state = "ended";
    view.message = text(e, "reason").value_or("The presentation ended");
  } else if (event == "error" || event == "notice") {
    view.message = text(e, "message").value_or("");
  } else if (event == "roster") {
    const auto attendees = e.find("attendees");
    view.attendees.clear();
    if (attendees != e.end() && attendees->is_array()) {
      for (const auto& entry : *attendees) view.attendees.push_back(entry);
    }
    view.locked = flag(e, "locked");
    const auto max = e.find("maxAttendees");
    view.max_attendees = max != e.end() && max->is_number_unsigned() ? max->get<std::uint64_t>() : 0;
    track_attendance(view.attendance, attendees != e.end() ? *attendees : json::array(), now);
  } else if (event == "camera") {
    view.camera_visible = flag(e, "visible");
  } else if (event == "connected") {
    view.state = "live";
    view.message.clear();
  } else if (event == "recording") {
    view.recording = true;
    view.recording_path = text(e, "path").value_or("");
    view.message = "Recording started";
  } else if (event == "reconnecting") {
    view.state = "reconnecting";
    view.message = "Reconnecting to the presentation service…";
  }
}

void apply_attendee_event(AttendeeView& view, const json& e) {
  const std::string event = text(e, "event").value_or("");
  if (event == "mic") {
    view.mic_muted = flag(e, "muted");
    view.echo_cancelled = flag(e, "echoCancelled");
  } else if (event == "hand") {
    view.hand = flag(e, "raised");
  } else if (event == "chat") {
    push_chat_line(view.chat, e);
  } else if (event == "state") {
    view.state = text(e, "state").value_or("");
    if (auto title = text(e, "title"); title && !title->empty()) view.title = *title;
    if (auto name = text(e, "presenterName"); name && !name->empty()) view.presenter_name = *name;
  } else if (event == "speak") {
    view.speaking = flag(e, "allowed");
    if (view.speaking) view.mic_muted = false;
  } else if (event == "error") {
    view.message = text(e, "message").value_or("");
  } else if (event == "paused") {
    view.paused = flag(e, "paused");
  } else if (event == "chatState") {
    view.chat_enabled = flag(e, "enabled");
  } else if (event == "presenter") {
    const auto online = e.find("online");
    const bool dropped = online != e.end() && online->is_boolean() && !online->get<bool>();
    view.message = dropped ? "The presenter's connection dropped" : "";
  }
}

struct Handlers {
  ActionContext& ctx;
  PresentationContext& p;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(ctx.state->mutex); }
  LauncherState& s() { return ctx.state->state; }
  std::int64_t now() {
    if (p.now) return p.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::filesystem::path folder() { return effective_recording_folder(ctx.access, ctx.data_dir); }

  // nullopt: the event changed the state (refresh follows); else the
  // relay's result, which needs no refresh.
  std::optional<Result<void>> event(const Action& a, bool presenter) {
    const json e = read_event_line(a.comment);
    const auto relayed = presenter ? child_ui_action(e, kRecordChildActions) : child_ui_action(e, kWatchChildActions);
    if (relayed) {
      Action next = *relayed;
      if (p.sender.try_send_keep(next) == common::TrySend::Ok) return Result<void>{};
      // No room: this thread is the channel's only reader and must not wait
      // on it, so the command runs now.
      Result<void> ran = p.run_now ? p.run_now(next) : Result<void>(common::fail(kBusyStatus));
      if (!ran) report_in_view(next.action, ran.error().message());
      return ran;
    }
    auto l = lock();
    if (presenter && s().presenting && e.is_object()) apply_presenter_event(*s().presenting, e, now());
    if (!presenter && s().watching && e.is_object()) apply_attendee_event(*s().watching, e);
    ++s().revision;
    return std::nullopt;
  }

  // A relayed command's failure shows in the window that sent it, as it
  // does when the command runs from the channel.
  void report_in_view(const std::string& action, const std::string& message) {
    auto l = lock();
    const std::string text = action_error_message(action, message);
    if (action == "watch_command") {
      if (s().watching) s().watching->message = text;
    } else if (s().presenting) {
      s().presenting->message = text;
    }
    ++s().revision;
  }

  Result<void> command(const Action& a, bool presenter) {
    if (p.commands == nullptr) return common::fail("Presentations are unavailable");
    auto line = presenter ? p.commands->presenter_command_line(a.notes) : p.commands->watch_command_line(a.notes);
    if (!line) return std::unexpected(line.error());
    auto& input = presenter ? p.presenter_input : p.attendee_input;
    if (!input) {
      return common::fail(presenter ? "No presentation is running" : "You are not watching a presentation");
    }
    return input->write_line(*line);
  }

  Result<void> invite(const Action& a) {
    std::string id;
    {
      auto l = lock();
      if (!s().presenting) return common::fail("No presentation is running");
      id = s().presenting->id;
    }
    const Invitees invitees = parse_invitees(a.notes);
    if (invitees.device_ids.empty() && invitees.emails.empty()) {
      return common::fail("Enter Device IDs or email addresses");
    }
    if (p.hub == nullptr) return common::fail("Presentations are unavailable");
    if (auto credentials = p.hub->credentials(); !credentials) return std::unexpected(credentials.error());
    auto invited = p.hub->invite_attendees(id, invitees.device_ids, invitees.emails);
    if (!invited) return std::unexpected(invited.error());
    auto l = lock();
    s().status = "Invited " + std::to_string(*invited);
    if (s().presenting) s().presenting->message = s().status;
    ++s().revision;
    return {};
  }

  // Writes the attendance list into the recording folder.
  Result<std::filesystem::path> save_attendance(const std::string& csv) {
    const auto dir = folder();
    if (!common::create_directories(dir, 0700)) return common::fail("Cannot create the recording folder");
    const auto file = attendance_file(dir);
    if (!common::write_file_atomic(file, csv, 0600)) return common::fail("Cannot save the attendance list");
    return file;
  }

  Result<void> export_attendance() {
    std::string csv;
    {
      auto l = lock();
      if (!s().presenting) return common::fail("No presentation is running");
      csv = presentation::attendance_csv(s().presenting->attendance.rows, now());
    }
    auto file = save_attendance(csv);
    if (!file) return std::unexpected(file.error());
    (void)(p.reveal ? p.reveal(*file) : reveal_file(*file));  // showing it is a courtesy
    auto l = lock();
    s().status = "Attendance list saved";
    return {};
  }

  Result<void> broadcast_finished(const Action& a) {
    p.presenter_input.reset();
    auto l = lock();
    std::optional<PresenterView> view = std::move(s().presenting);
    s().presenting.reset();
    if (!view) return {};
    drain_map(view->attendance, now());
    bool attendance_saved = false;
    if (!view->attendance.rows.empty()) {
      attendance_saved = save_attendance(presentation::attendance_csv(view->attendance.rows, now())).has_value();
    }
    std::error_code ec;
    const std::string recording = !a.notes.empty() ? a.notes : view->recording_path;
    const bool recording_saved = !recording.empty() && std::filesystem::exists(recording, ec);
    s().status = recording_saved && attendance_saved ? "Presentation ended. The recording and attendance list are saved."
                 : recording_saved                   ? "Presentation ended. The recording is saved."
                 : attendance_saved ? "Presentation ended. The attendance list is saved in your recording folder."
                                    : "Presentation ended";
    ++s().revision;
    return {};
  }

  Result<void> presentation_finished(const Action& a) {
    const std::optional<Finished> finished = read_finished(a.comment);
    const std::optional<std::string> error = finished ? finished->error : std::nullopt;
    std::error_code ec;
    const bool saved = !a.notes.empty() && std::filesystem::exists(a.notes, ec);
    auto l = lock();
    s().presentation_recording.clear();
    if (saved) {
      s().status = error ? "Recording stopped early and was saved: " + *error : "Presentation recording saved";
    } else {
      s().status = error      ? "Recording failed: " + *error
                   : finished ? "Recording ended"
                              : "Recording ended without saving a file";
    }
    ++s().revision;
    return {};
  }

  Result<void> invitations(const Action& a) {
    p.invitation_period = a.enabled ? kInvitationPeriod : kInvitationRetryPeriod;
    const auto list = without_declined(read_invitation_list(a.comment), p.declined_invitations);
    auto l = lock();
    if (list == s().presentation_invitations) return {};
    s().presentation_invitations = list;
    ++s().revision;
    return {};
  }

  Result<void> decline(const Action& a) {
    {
      auto l = lock();
      decline_invitation(p.declined_invitations, s().presentation_invitations, a.id);
      ++s().revision;
    }
    // Without credentials the service is not told; the invitation stays
    // hidden here all the same.
    if (p.hub != nullptr && p.hub->credentials()) p.hub->decline(a.id);
    return {};
  }
};

}  // namespace

std::filesystem::path attendance_file(const std::filesystem::path& folder) {
  return folder / ("presentation_" + presentation::timestamp_name() + "_attendance.csv");
}

std::optional<Result<void>> run_presentation_action(ActionContext& ctx, PresentationContext& p, const Action& a) {
  Handlers h{ctx, p};
  const std::string& name = a.action;
  Result<void> r;
  if (name == "presentation_devices") r = presentation_start::devices(ctx, p);
  else if (name == "start_presentation") r = presentation_start::record(ctx, p, a);
  else if (name == "start_broadcast") r = presentation_start::broadcast(ctx, p, a);
  else if (name == "presentation_lookup") r = presentation_start::lookup(ctx, p, a);
  else if (name == "join_presentation") r = presentation_start::join(ctx, p, a);
  else if (name == "presentation_event" || name == "watch_event") {
    if (auto relayed = h.event(a, name == "presentation_event")) return relayed;
  } else if (name == "presentation_command") r = h.command(a, true);
  else if (name == "watch_command") r = h.command(a, false);
  else if (name == "presentation_invite") r = h.invite(a);
  else if (name == "export_attendance") r = h.export_attendance();
  else if (name == "broadcast_finished") r = h.broadcast_finished(a);
  else if (name == "presentation_finished") r = h.presentation_finished(a);
  else if (name == "watch_finished") {
    p.attendee_input.reset();
    p.attendee_child.reset();
    auto l = h.lock();
    h.s().watching.reset();
    ++h.s().revision;
  } else if (name == "leave_presentation") {
    if (p.kill_attendee) p.kill_attendee();
  } else if (name == "presentation_invitations") r = h.invitations(a);
  else if (name == "decline_presentation") r = h.decline(a);
  else if (name == "clear_join_preview") {
    auto l = h.lock();
    h.s().join_preview.reset();
    ++h.s().revision;
  } else {
    return std::nullopt;
  }
  if (!r) return r;
  return common_refresh(ctx);
}

}  // namespace telvo::launcher
