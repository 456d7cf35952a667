// The entry of telvo_cli: the console pre-scan, the parse, the hand-over to
// the role named by the first argument, and the exit code.
//
// int main(int argc, char** argv) { return telvo::main::main(argc, argv); }
#pragma once

#include "client_cli/cli/cli.h"
#include "common/error.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace telvo::main {

// Whether the process attaches to its parent's console: yes unless the first
// argument that is not a data-folder option names one of the roles that the
// system's own processes start, or there is no such argument.
bool should_attach_console(std::span<const std::string> args);

// Attaches the parent's console, once. A process started from a terminal on
// Linux already has it, so this does nothing there.
void attach_parent_console();

// A blocking information box with one OK button and no owner window (a GTK
// dialog when a display is available, else a line on standard error).
void show_message_box(const std::string& caption, const std::string& text);
// The same with the error or the warning icon.
void show_error_box(const std::string& caption, const std::string& text);
void show_warning_box(const std::string& caption, const std::string& text);
// The error (or warning) box from a thread that does not run GTK: queued
// for the thread that runs its main loop, which shows it from the loop or,
// once the loop has ended, at its next show_posted_boxes() or box.
void post_box(bool warning, const std::string& caption, const std::string& text);
void show_posted_boxes();

// What the entry hands each role to. A role without a handler fails with a
// sentence that names it.
struct RoleHandlers {
  std::function<common::Result<void>()> check_configured_origin;
  std::function<common::Result<void>(std::optional<std::filesystem::path>)> run_launcher;
  std::function<common::Result<void>()> run_session_worker;
  std::function<common::Result<void>()> run_host_worker;
  std::function<common::Result<void>()> run_file_window;
  // The options as parsed, and the system-audio switch (the opposite of
  // --no-system-audio).
  std::function<common::Result<void>(const CliCommand::PresentRecord&, bool system_audio)>
      run_record;
  std::function<common::Result<void>()> run_watch;
  // The five user commands on the async runtime.
  std::function<common::Result<void>(Cli)> run_user_command;
  std::function<void(const std::string& caption, const std::string& text)> message_box;
  // Ends the process with the exit code after a launcher that could not
  // start has been reported: its controller thread is already running, so
  // the program's exit handlers must not run under it. Empty: the entry
  // returns the code.
  std::function<void(int code)> end_failed_launcher;
};

// The handlers of this build.
RoleHandlers default_role_handlers();

// The whole entry after the console decision: parse, dispatch, report.
// Returns the exit code.
int run_entry(std::span<const std::string> args, const RoleHandlers& handlers, std::ostream& out,
              std::ostream& err);

int main(int argc, char** argv);

}  // namespace telvo::main
