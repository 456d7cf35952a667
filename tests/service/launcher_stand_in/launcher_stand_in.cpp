// telvo_launcher_stand_in PROGRAM DATA_FOLDER RECORDING_FOLDER PRESENTATION_URL DEVICE_TOKEN SESSION_TOKEN
//
// A launcher without its window, for scripts that play its user: the
// launcher's own controller loop with its presentation handlers, its
// presentation children (PROGRAM in the roles present-record and
// present-watch, watched by the launcher's monitors), the checks of the
// windows' commands and the interface line it writes to the children, with
// the presentation service at PRESENTATION_URL as the device DEVICE_TOKEN
// signed in with SESSION_TOKEN. DATA_FOLDER holds its connection library;
// recordings and attendance lists go to RECORDING_FOLDER.
//
// Standard input: one page action per line, the JSON the launcher page
// posts (for example {"action":"start_broadcast","notes":"{...}"}).
// Standard output, one line each, in the order the launcher handles them:
//   event LINE      a line a presentation child printed
//   input LINE      a line written to a child (not its secrets line)
//   page STATE      the page's state whenever it changed
//   attendance FILE an attendance list saved when a presentation finished
// It ends once standard input has ended and no presentation child is left.
#include "client_cli/launcher/access.h"
#include "client_cli/launcher/controller.h"
#include "client_cli/launcher/presentation_ports.h"
#include "client_cli/launcher/process_ports.h"
#include "client_cli/launcher/state.h"
#include "client_cli/presentation/views.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace telvo;
using launcher::Action;

constexpr const char* kInputEnded = "stand_in_input_ended";

void say(const std::string& kind, const std::string& text) { std::cout << kind << ' ' << text << std::endl; }

// A child's input that also tells each line after the first (the secrets
// line) on standard output.
class ToldInput final : public launcher::ChildInput {
public:
  explicit ToldInput(std::unique_ptr<launcher::ChildInput> inner) : inner_(std::move(inner)) {}
  common::Result<void> write_line(std::string_view line) override {
    if (written_++ > 0) say("input", std::string(line));
    return inner_->write_line(line);
  }

private:
  std::unique_ptr<launcher::ChildInput> inner_;
  std::size_t written_ = 0;
};

// The launcher's own children, their inputs told.
class ToldChildren final : public launcher::PresentationChildren {
public:
  explicit ToldChildren(launcher::ProcessChildren& inner) : inner_(inner) {}
  launcher::PresentationDevices device_lists() override { return inner_.device_lists(); }
  common::Result<std::vector<std::string>> record_arguments(std::string_view request,
                                                            const std::optional<fs::path>& output,
                                                            bool broadcast) override {
    return inner_.record_arguments(request, output, broadcast);
  }
  common::Result<launcher::StartedChild> start(const std::vector<std::string>& args) override {
    auto started = inner_.start(args);
    if (started && started->input) started->input = std::make_unique<ToldInput>(std::move(started->input));
    return started;
  }
  void watch_record(std::shared_ptr<void> child, const fs::path& output) override {
    inner_.watch_record(std::move(child), output);
  }
  void watch_broadcast(std::shared_ptr<void> child, const std::optional<fs::path>& output) override {
    inner_.watch_broadcast(std::move(child), output);
  }
  void watch_attendee(std::shared_ptr<void> child) override { inner_.watch_attendee(std::move(child)); }

private:
  launcher::ProcessChildren& inner_;
};

std::set<fs::path> attendance_lists(const fs::path& folder) {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("presentation_") && name.ends_with("_attendance.csv")) out.insert(entry.path());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: telvo_launcher_stand_in PROGRAM DATA_FOLDER RECORDING_FOLDER PRESENTATION_URL "
                 "DEVICE_TOKEN SESSION_TOKEN\n");
    return 2;
  }
  std::error_code ec;
  const fs::path program = fs::absolute(argv[1], ec);
  const fs::path data_dir = fs::absolute(argv[2], ec);
  const fs::path recordings = fs::absolute(argv[3], ec);
  fs::create_directories(data_dir, ec);
  const signaling::PresentationCredentials credentials{argv[4], argv[5], argv[6]};

  auto [sender, receiver] = launcher::make_action_channel();
  launcher::ProcessChildren processes(sender, program, launcher::media_device_sources());
  ToldChildren children(processes);
  launcher::ModuleCommands commands;
  launcher::ServicePresentationHub hub([credentials] { return common::Result<signaling::PresentationCredentials>(credentials); });

  launcher::Controller c;
  c.sender = sender;
  c.receiver = std::move(receiver);
  c.ctx.local.data_dir = data_dir;
  c.ctx.local.state = std::make_shared<launcher::SharedState>();
  c.ctx.local.store = sqlite::LocalStore::create(data_dir);
  c.ctx.local.access.recording_directory = recordings.string();
  auto& p = c.ctx.presentation;
  p.sender = sender;
  p.run_now = [&c](const Action& a) { return launcher::dispatch_action(a, c.ctx); };
  p.commands = &commands;
  p.hub = &hub;
  p.children = &children;
  p.kill_attendee = [&p] { launcher::ProcessChildren::kill(p.attendee_child); };
  c.ui_state_line = [](const launcher::LauncherState& s) {
    return presentation::ui_state_line(s.presenting, s.watching, s.devices);
  };
  launcher::controller_start(c, std::nullopt, std::nullopt, "", "", launcher::ReportingInputs{});
  // Signed in as far as the presentation handlers ask; there is no
  // signaling service, so the periodic work leaves the rest alone.
  c.ctx.local.online = true;

  std::thread([post = launcher::waiting_post(sender)] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      auto action = launcher::parse_action(line);
      if (!action) {
        std::fprintf(stderr, "not a page action: %s\n", action.error().message().c_str());
        continue;
      }
      post(std::move(*action));
    }
    Action ended;
    ended.action = kInputEnded;
    post(std::move(ended));
  }).detach();

  std::uint64_t told_revision = 0;
  bool input_ended = false;
  for (;;) {
    (void)launcher::periodic_pass(c);
    c.ctx.local.online = true;
    {
      std::lock_guard lock(c.ctx.local.state->mutex);
      const auto& s = c.ctx.local.state->state;
      if (s.revision != told_revision) {
        told_revision = s.revision;
        say("page", launcher_web::serialize_state(s));
      }
    }
    if (input_ended && !p.presenter_input && !p.attendee_input) break;
    auto action = c.receiver.recv_for(std::chrono::seconds(1));
    if (!action) continue;
    if (action->action == kInputEnded) {
      input_ended = true;
      continue;
    }
    if (action->action == "presentation_event" || action->action == "watch_event") say("event", action->comment);
    const bool finishing = action->action == "broadcast_finished";
    const auto before = finishing ? attendance_lists(recordings) : std::set<fs::path>{};
    launcher::execute_action(c.ctx, *action);
    if (finishing) {
      for (const auto& file : attendance_lists(recordings)) {
        if (before.count(file) == 0) say("attendance", file.string());
      }
    }
  }
  return 0;
}
