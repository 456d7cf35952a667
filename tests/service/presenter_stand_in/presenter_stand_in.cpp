// telvo_presenter_stand_in DATA_FOLDER RECORDING_FOLDER PRESENTATION_ID [RECORDING]
//
// Stands in for the presenter's launcher where a script drives the
// present-record child itself: reads the child's output on standard input,
// copies every line to standard output at once, and hands each event line
// to the launcher's presentation handlers, which keep the presentation's
// view and its attendance list. When the output ends it finishes the
// presentation as the launcher does when the child has ended, which saves
// the attendance list in RECORDING_FOLDER, and prints on standard error the
// launcher's closing message ("status ...") and the list's path
// ("attendance ...") when one was saved. DATA_FOLDER holds the connection
// library that the handlers refresh; RECORDING is the presentation's local
// recording, when it has one.
#include "client_cli/launcher/presentation_actions.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace telvo;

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
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: telvo_presenter_stand_in DATA_FOLDER RECORDING_FOLDER PRESENTATION_ID [RECORDING]\n");
    return 2;
  }
  std::error_code ec;
  const fs::path data_dir = fs::absolute(argv[1], ec);
  const fs::path recordings = fs::absolute(argv[2], ec);
  fs::create_directories(data_dir, ec);

  launcher::ActionContext ctx;
  ctx.data_dir = data_dir;
  ctx.store = sqlite::LocalStore::create(data_dir);
  ctx.state = std::make_shared<launcher::SharedState>();
  ctx.online = true;
  ctx.access.recording_directory = recordings.string();

  launcher::PresenterView view;
  view.id = argv[3];
  view.state = "starting";
  view.chat_enabled = true;
  ctx.state->state.presenting = std::move(view);

  // Commands from the presenter's windows are the script's to send; the
  // handlers' relay goes nowhere.
  auto [sender, receiver] = launcher::make_action_channel();
  launcher::PresentationContext p;
  p.sender = sender;
  p.run_now = [](const launcher::Action&) { return common::Result<void>{}; };
  p.reveal = [](const fs::path&) { return common::Result<void>{}; };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::cout << line << std::endl;
    launcher::Action event;
    event.action = "presentation_event";
    event.comment = line;
    (void)launcher::run_presentation_action(ctx, p, event);
    while (receiver.try_recv()) {
    }
  }

  const auto before = attendance_lists(recordings);
  launcher::Action finished;
  finished.action = "broadcast_finished";
  if (argc == 5) finished.notes = argv[4];
  (void)launcher::run_presentation_action(ctx, p, finished);
  std::cerr << "status " << ctx.state->state.status << "\n";
  for (const auto& file : attendance_lists(recordings)) {
    if (before.count(file) == 0) std::cerr << "attendance " << file.string() << "\n";
  }
  std::cerr.flush();
  return 0;
}
