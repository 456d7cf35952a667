#include "client_cli/launcher/presentation_ports.h"

#include "client_cli/launcher/child_writer.h"
#include "client_cli/launcher/process_ports.h"
#include "client_cli/launcher/worker_child.h"
#include "client_cli/presentation/commands.h"
#include "client_cli/presentation/line_reader.h"
#include "client_cli/presentation/requests.h"
#include "connections/records/json_writer.h"
#include "connections/signaling/update.h"
#include "common/log.h"
#include "presentation/audio/devices.h"
#include "presentation/camera/camera.h"
#include "presentation/stage/stage.h"
#include "presentation/hub_client/service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/logger.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace telvo::launcher {

namespace {

using common::Result;

// A started presentation child, shared by the handlers and its monitor.
// The monitor notes the child's end before it collects it, so a kill never
// reaches a process that has taken over the number.
struct PresentationChild {
  pid_t pid = -1;
  int output = -1;
  std::mutex mutex;
  bool ended = false;

  ~PresentationChild() {
    if (output >= 0) ::close(output);
  }

  void kill() {
    std::lock_guard lock(mutex);
    if (!ended && pid > 0) ::kill(pid, SIGKILL);
  }

  // Waits for the end: the exit status, or -1 for a signal or a failed wait.
  int wait() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    auto status = wait_child(pid);
    return status ? *status : -1;
  }
};

std::shared_ptr<PresentationChild> child_of(const std::shared_ptr<void>& handle) {
  return std::static_pointer_cast<PresentationChild>(handle);
}

// Reads what remains so that a child never blocks on a full pipe.
void drain(int fd) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

Action finishing(const char* name, std::string notes, std::string comment) {
  Action a;
  a.action = name;
  a.notes = std::move(notes);
  a.comment = std::move(comment);
  return a;
}

}  // namespace

Result<std::string> ModuleCommands::presenter_command_line(std::string_view notes) {
  return presentation::presenter_command_line(notes);
}

Result<std::string> ModuleCommands::watch_command_line(std::string_view notes) {
  return presentation::watch_command_line(notes);
}

Result<std::string> ServicePresentationHub::credentials() {
  auto credentials = credentials_();
  if (!credentials) return std::unexpected(credentials.error());
  std::string out;
  write_presentation_credentials(out, *credentials);
  return out;
}

Result<CreatedPresentation> ServicePresentationHub::create_presentation(std::string_view title) {
  auto credentials = credentials_();
  if (!credentials) return std::unexpected(credentials.error());
  auto created = presentation::hub_client::create_presentation(*credentials, title);
  if (!created) return std::unexpected(created.error());
  return CreatedPresentation{created->id, created->code, created->title, created->max_attendees};
}

Result<FoundPresentation> ServicePresentationHub::lookup_presentation(std::string_view code) {
  auto credentials = credentials_();
  if (!credentials) return std::unexpected(credentials.error());
  auto found = presentation::hub_client::lookup_presentation(*credentials, code);
  if (!found) return std::unexpected(found.error());
  return FoundPresentation{found->id, found->code, found->title, found->locked, found->presenter_name};
}

Result<std::vector<InvitationView>> ServicePresentationHub::list_invitations() {
  auto credentials = credentials_();
  if (!credentials) return std::unexpected(credentials.error());
  auto listed = presentation::hub_client::list_invitations(*credentials);
  if (!listed) return std::unexpected(listed.error());
  std::vector<InvitationView> out;
  out.reserve(listed->size());
  for (auto& i : *listed) {
    out.push_back({std::move(i.id), std::move(i.code), std::move(i.title), std::move(i.presenter_name),
                   std::move(i.presenter_email)});
  }
  return out;
}

Result<std::uint64_t> ServicePresentationHub::invite_attendees(std::string_view presentation_id,
                                                               const std::vector<std::string>& device_ids,
                                                               const std::vector<std::string>& emails) {
  auto credentials = credentials_();
  if (!credentials) return std::unexpected(credentials.error());
  return presentation::hub_client::invite_attendees(*credentials, presentation_id, device_ids, emails);
}

void ServicePresentationHub::decline(std::string_view invitation_id) {
  auto credentials = credentials_();
  if (!credentials) return;
  std::thread([credentials = std::move(*credentials), id = std::string(invitation_id)] {
    (void)presentation::hub_client::decline_invitation(credentials, id);
  }).detach();
}

SignalingPresentationHub::SignalingPresentationHub(std::function<std::optional<signaling::SignalingClient>()> client)
    : ServicePresentationHub([client = std::move(client)]() -> Result<signaling::PresentationCredentials> {
        auto c = client ? client() : std::nullopt;
        if (!c) return common::fail("Sign in to use presentations");
        auto credentials = signaling::presentation_credentials(*c);
        if (!credentials) return std::unexpected(common::Error(credentials.error()));
        return *credentials;
      }) {}

ProcessChildren::ProcessChildren(ActionSender sender, std::filesystem::path program,
                                 presentation::DeviceSources sources)
    : sender_(std::move(sender)), program_(std::move(program)), sources_(std::move(sources)) {}

PresentationDevices ProcessChildren::device_lists() { return presentation::device_lists(sources_); }

Result<std::vector<std::string>> ProcessChildren::record_arguments(std::string_view request_json,
                                                                   const std::optional<std::filesystem::path>& output,
                                                                   bool broadcast) {
  auto request = presentation::read_record_request(request_json);
  if (!request) return common::fail(broadcast ? "Invalid presentation choices" : "Invalid recording choices");
  return presentation::record_arguments(*request, output, broadcast);
}

Result<StartedChild> ProcessChildren::start(const std::vector<std::string>& args) {
  auto started = start_child(program_, args);
  if (!started) return std::unexpected(started.error());
  auto child = std::make_shared<PresentationChild>();
  child->pid = started->pid;
  child->output = started->output_fd;
  StartedChild out;
  // The controller writes to the child: never on the child's pace.
  out.input = std::make_unique<QueuedChildInput>(started->input->release());
  out.handle = child;
  return out;
}

void ProcessChildren::watch_record(std::shared_ptr<void> handle, const std::filesystem::path& output) {
  std::thread([post = waiting_post(sender_), child = child_of(handle), path = output.string()] {
    std::string last = last_output_line(child->output);
    (void)child->wait();
    post(finishing("presentation_finished", path, std::move(last)));
  }).detach();
}

void ProcessChildren::watch_broadcast(std::shared_ptr<void> handle, const std::optional<std::filesystem::path>& output) {
  std::thread([post = waiting_post(sender_), child = child_of(handle), path = output ? output->string() : ""] {
    post_event_lines(child->output, "presentation_event", post);
    const int status = child->wait();
    post(finishing("broadcast_finished", path, std::to_string(status)));
  }).detach();
}

void ProcessChildren::watch_attendee(std::shared_ptr<void> handle) {
  std::thread([post = waiting_post(sender_), child = child_of(handle)] {
    post_event_lines(child->output, "watch_event", post);
    const int status = child->wait();
    post(finishing("watch_finished", "", std::to_string(status)));
  }).detach();
}

void ProcessChildren::kill(const std::shared_ptr<void>& handle) {
  if (handle) child_of(handle)->kill();
}

presentation::DeviceSources media_device_sources() {
  presentation::DeviceSources sources;
  sources.screens = [] {
    std::vector<std::string> labels;
    for (auto& m : presentation::stage::list_monitors()) labels.push_back(std::move(m.device_name));
    return labels;
  };
  sources.cameras = [] {
    std::vector<presentation::CameraChoice> out;
    for (auto& c : presentation::camera::list_cameras()) out.push_back({std::move(c.id), std::move(c.name)});
    return out;
  };
  sources.microphones = []() -> std::optional<std::vector<presentation::MicrophoneChoice>> {
    auto listed = presentation::audio::list_microphones();
    if (!listed) return std::nullopt;
    std::vector<presentation::MicrophoneChoice> out;
    for (auto& m : *listed) out.push_back({std::move(m.id), std::move(m.name), m.is_default});
    return out;
  };
  sources.output_name = [] { return presentation::audio::default_output_name(); };
  return sources;
}

bool presentation_roles_available(const main::RoleHandlers& roles) { return roles.run_record && roles.run_watch; }

void post_invitations(PresentationHub& hub, std::atomic<bool>& in_flight, const ActionSender& sender) {
  auto list = fetch_invitations(hub);
  in_flight.store(false);
  Action a;
  a.action = "presentation_invitations";
  a.enabled = list.has_value();
  a.comment = "[]";
  if (list) {
    a.comment.clear();
    connections::write_array(a.comment, *list, presentation::write_invitation_view);
  }
  (void)sender.try_send(std::move(a));
}

namespace {

// The children's lines within the limit; a longer one is skipped (logged
// once per child) and the next one is read.
std::optional<std::string> next_output_line(presentation::LineReader& reader, bool& logged) {
  return presentation::next_line_within(reader, kMaxEventLineBytes, {.skipped = [&](presentation::SkippedLine) {
    if (!std::exchange(logged, true))
      common::log::logger("telvo_cli")
          ->warn("Skipped a presentation child's output line longer than {} bytes", kMaxEventLineBytes);
  }});
}

}  // namespace

void post_event_lines(int fd, const std::string& action, const Post& post) {
  presentation::LineReader reader(fd);
  bool logged = false;
  while (auto line = next_output_line(reader, logged)) {
    Action a;
    a.action = action;
    a.comment = std::move(*line);
    post(std::move(a));
  }
  drain(fd);
}

std::string last_output_line(int fd) {
  presentation::LineReader reader(fd);
  bool logged = false;
  std::string last;
  while (auto line = next_output_line(reader, logged)) last = std::move(*line);
  drain(fd);
  return last;
}

}  // namespace telvo::launcher
