// The command line of telvo_cli: the declaration of every subcommand and
// option (CLI11), the record it is converted into, and the one parse step
// the entry runs.
//
//   auto parsed = telvo::main::parse_arguments(args);
//   if (auto* exit = std::get_if<telvo::main::ParserExit>(&parsed)) { ...print, exit... }
//   const telvo::main::Cli& cli = std::get<telvo::main::Cli>(parsed);
//
// CLI11 stays out of this header: the declaration is reachable only through
// build_cli's opaque App.
#pragma once

#include "connections/store/library_command.h"  // LibraryCommand, the nested command of `library`

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace telvo::main {

// The subcommand, one variant per role or user command, in declaration order.
struct CliCommand {
  struct ExportCertificate { std::filesystem::path output; };
  struct Launcher {};
  struct SessionWorker {};
  struct HostWorker {};
  struct Library { LibraryCommand command; };
  struct Identity {};
  struct FileWindow {};
  struct PresentRecord {
    std::optional<std::filesystem::path> output;
    bool broadcast = false;
    std::uint64_t screen = 0;
    std::uint32_t fps = 15;
    bool no_system_audio = false;
    std::string mic;
    bool separate_tracks = false;
    std::optional<std::string> camera;
    std::string camera_corner;
    std::optional<std::filesystem::path> record_dir;
  };
  struct PresentWatch {};
  struct Host {
    bool view_only = false;
    bool disable_keyboard = false;
    bool disable_mouse = false;
    bool disable_clipboard = false;
    bool tls = false;
    std::string bind;
    std::optional<std::string> password;
    bool synthetic = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::filesystem::path> receive_dir;
    std::optional<std::filesystem::path> share_dir;
    bool disable_file_transfer = false;
    bool restrict_file_navigation = false;
  };
  struct Controller {
    std::optional<std::filesystem::path> trust_cert;
    std::optional<std::string> connect;
    std::optional<std::string> device_id;
    std::optional<std::filesystem::path> resolver_config;
    std::optional<std::string> password;
    bool headless = false;
    std::optional<std::uint64_t> max_frames;
    bool control = false;
    std::optional<std::filesystem::path> receive_dir;
  };

  std::variant<ExportCertificate, Launcher, SessionWorker, HostWorker, Library, Identity,
               FileWindow, PresentRecord, PresentWatch, Host, Controller>
      value;
};

// The converted command line. An absent command means the launcher.
struct Cli {
  std::optional<std::filesystem::path> data_dir;
  std::optional<CliCommand> command;
};

// A conversion failure: the declaration and the record disagree.
struct CliError {
  enum class Kind { MissingRequiredArgument, MissingSubcommand, InvalidSubcommand };
  Kind kind;
  std::string message;
};

// The parser ended the process: help (code 0, text for standard output) or
// a rejected command line (code 2, text for standard error).
struct ParserExit {
  int code = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, ParserExit>;

// The whole declaration: command `telvo` with its global option and the
// eleven subcommands. Every call builds an equal, fresh command.
std::unique_ptr<CLI::App> build_cli();

// Converts a parsed command (its matches) into the record.
std::variant<Cli, CliError> parse_command(const CLI::App& matches);

// Builds the command, parses `args` (args[0] is the program path, used as the
// program name in usage texts) and converts the result.
ParseOutcome parse_arguments(std::span<const std::string> args);

}  // namespace telvo::main
