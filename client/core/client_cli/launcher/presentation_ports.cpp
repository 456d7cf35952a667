#include "client_cli/launcher/presentation_ports.h"

#include "client_cli/launcher/process_ports.h"
#include "client_cli/launcher/worker_child.h"
#include "client_cli/presentation/commands.h"
#include "client_cli/presentation/line_reader.h"
#include "client_cli/presentation/requests.h"
#include "connections/records/json_writer.h"
#include "connections/signaling/update.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace telvo::launcher {

namespace {

using common::Result;

constexpr const char* kUnavailable = "Presentations are unavailable";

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

Result<std::string> SignalingPresentationHub::credentials() {
  auto client = client_ ? client_() : std::nullopt;
  if (!client) return common::fail("Sign in to use presentations");
  auto credentials = signaling::presentation_credentials(*client);
  if (!credentials) return std::unexpected(common::Error(credentials.error()));
  std::string out;
  write_presentation_credentials(out, *credentials);
  return out;
}

Result<CreatedPresentation> SignalingPresentationHub::create_presentation(std::string_view) {
  return common::fail(kUnavailable);
}

Result<FoundPresentation> SignalingPresentationHub::lookup_presentation(std::string_view) {
  return common::fail(kUnavailable);
}

Result<std::vector<InvitationView>> SignalingPresentationHub::list_invitations() { return common::fail(kUnavailable); }

Result<std::uint64_t> SignalingPresentationHub::invite_attendees(std::string_view, const std::vector<std::string>&,
                                                                 const std::vector<std::string>&) {
  return common::fail(kUnavailable);
}

void SignalingPresentationHub::decline(std::string_view) {}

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
  out.input = std::move(started->input);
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

void post_event_lines(int fd, const std::string& action, const Post& post) {
  presentation::LineReader reader(fd);
  for (;;) {
    auto line = reader.next(kMaxEventLineBytes);
    if (!line || !*line) break;
    Action a;
    a.action = action;
    a.comment = std::move(**line);
    post(std::move(a));
  }
  drain(fd);
}

std::string last_output_line(int fd) {
  presentation::LineReader reader(fd);
  std::string last;
  for (;;) {
    auto line = reader.next(kMaxEventLineBytes);
    if (!line || !*line) break;
    last = std::move(**line);
  }
  drain(fd);
  return last;
}

}  // namespace telvo::launcher
