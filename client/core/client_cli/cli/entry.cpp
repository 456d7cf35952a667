#include "client_cli/cli/entry.h"
#include "client_cli/cli/presentation_roles.h"

#include "client_cli/file_manager/api.h"
#include "client_cli/file_manager/file_window.h"

#include "client_cli/cli/async_main.h"
#include "client_cli/workers/workers.h"
#include "client_cli/launcher/linux/window.h"
#include "connections/identity/data_dir.h"
#include "connections/signaling/origin.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

namespace telvo::main {
namespace {

constexpr std::string_view kConsoleFreeRoles[] = {"launcher",    "session-worker", "host-worker",
                                                  "file-window", "present-record", "present-watch"};

constexpr const char* kProductCaption = "OVRA Telvo";

common::Error unavailable(std::string_view role) {
  return common::Error("The " + std::string(role) + " role is not available in this build");
}

common::Result<void> call(const std::function<common::Result<void>()>& handler,
                          std::string_view role) {
  if (!handler) return std::unexpected(unavailable(role));
  return handler();
}

void show(const RoleHandlers& handlers, const std::string& caption, const std::string& text) {
  if (handlers.message_box) handlers.message_box(caption, text);
}

int report(const common::Result<void>& result, std::ostream& err) {
  if (result) return 0;
  err << result.error().report() << '\n' << std::flush;
  return 1;
}

int run_launcher(const Cli& cli, const RoleHandlers& handlers, std::ostream& err) {
  if (!handlers.check_configured_origin || !handlers.run_launcher) {
    return report(std::unexpected(unavailable("launcher")), err);
  }
  if (auto origin = handlers.check_configured_origin(); !origin) {
    err << "Invalid configuration: " << origin.error().chain_text() << '\n' << std::flush;
    show(handlers, kProductCaption, "Invalid configuration");
    return 0;
  }
  if (auto run = handlers.run_launcher(cli.data_dir); !run) {
    const std::string chain = run.error().chain_text();
    err << "Cannot open OVRA Telvo: " << chain << '\n' << std::flush;
    show(handlers, kProductCaption,
         "Cannot open OVRA Telvo.\n\n" + chain +
             "\n\nIf the web view library (WebKitGTK, package libwebkit2gtk-4.1-0) is missing, install or "
             "repair it and try again.");
    if (handlers.end_failed_launcher) handlers.end_failed_launcher(0);
  }
  return 0;
}

int run_file_window(const RoleHandlers& handlers, std::ostream& err) {
  auto result = call(handlers.run_file_window, "file-window");
  if (!result) {
    show(handlers, "Cannot open File Transfer",
         result.error().message() + "\nClose File Transfer and reopen it from the viewer menu.");
  }
  return report(result, err);
}

}  // namespace

bool should_attach_console(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--data-dir") {
      ++i;  // its value, whatever it is
      continue;
    }
    // "--data-dir=" is eleven characters, so this is the "longer than ten
    // characters" form, an empty value included.
    if (arg.starts_with("--data-dir=")) continue;
    for (std::string_view role : kConsoleFreeRoles) {
      if (arg == role) return false;
    }
    return true;
  }
  return false;
}

int run_entry(std::span<const std::string> args, const RoleHandlers& handlers, std::ostream& out,
              std::ostream& err) {
  ParseOutcome parsed = parse_arguments(args);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    out << exit->out << std::flush;
    err << exit->err << std::flush;
    return exit->code;
  }
  Cli cli = std::get<Cli>(std::move(parsed));
  if (!cli.command) return run_launcher(cli, handlers, err);

  return std::visit(
      [&](auto& command) -> int {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, CliCommand::Launcher>) {
          return run_launcher(cli, handlers, err);
        } else if constexpr (std::is_same_v<T, CliCommand::SessionWorker>) {
          return report(call(handlers.run_session_worker, "session-worker"), err);
        } else if constexpr (std::is_same_v<T, CliCommand::HostWorker>) {
          return report(call(handlers.run_host_worker, "host-worker"), err);
        } else if constexpr (std::is_same_v<T, CliCommand::FileWindow>) {
          return run_file_window(handlers, err);
        } else if constexpr (std::is_same_v<T, CliCommand::PresentRecord>) {
          if (!handlers.run_record) return report(std::unexpected(unavailable("present-record")), err);
          return report(handlers.run_record(command, !command.no_system_audio), err);
        } else if constexpr (std::is_same_v<T, CliCommand::PresentWatch>) {
          return report(call(handlers.run_watch, "present-watch"), err);
        } else {
          if (!handlers.run_user_command) {
            return report(std::unexpected(common::Error("The command is not available in this build")), err);
          }
          return report(handlers.run_user_command(cli), err);
        }
      },
      cli.command->value);
}

RoleHandlers default_role_handlers() {
  RoleHandlers handlers;
  handlers.run_user_command = [](Cli cli) { return run_user_command(std::move(cli)); };
  handlers.run_file_window = [] { return native_windows::run_file_window(); };
  handlers.run_session_worker = [] {
    launcher::route_logs_to_stderr();
    return launcher::run_session_worker(0, std::cout);
  };
  handlers.run_host_worker = [] {
    launcher::route_logs_to_stderr();
    return launcher::run_host_worker(0, std::cout, std::nullopt);
  };
  handlers.message_box = show_message_box;
  handlers.run_watch = [] { return run_watch_role(); };
  handlers.run_record = run_record_role;
  handlers.end_failed_launcher = [](int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
  };
  handlers.check_configured_origin = [] { return signaling::check_configured_origin(); };
  handlers.run_launcher = [](std::optional<std::filesystem::path> dir) -> common::Result<void> {
    if (!dir) {
      auto found = connections::default_data_dir();
      if (!found) return std::unexpected(found.error());
      dir = *found;
    }
    return launcher_web::run_launcher(*dir);
  };
  return handlers;
}

int main(int argc, char** argv) {
  // A write to a pipe or socket whose reader has gone fails with EPIPE
  // instead of ending the process.
  file_browser::ignore_broken_pipes();
  std::vector<std::string> args(argv, argv + argc);
  if (should_attach_console(args)) attach_parent_console();
  const int code = run_entry(args, default_role_handlers(), std::cout, std::cerr);
  if (is_presentation_role(args)) {
    // The command reader may still wait for a line: the process ends here,
    // with its output out, without the exit handlers.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

}  // namespace telvo::main
