// The declaration of the telvo_cli command line.
//
// Every subcommand and argument is added in the order of the record in
// cli.h, which is also the order of the help listings. Arguments are not
// bound to variables: parse_command reads the parsed App back, so one
// declaration serves any number of parses.
#include "client_cli/cli/cli.h"
#include "client_cli/cli/detail.h"

#include <CLI/CLI.hpp>

namespace telvo::main {
namespace {

constexpr const char* kDataDirHelp =
    "Override local identity/config storage (useful for isolated testing)";

// The global option: declared on every command so that it is accepted
// before or after any subcommand name.
void add_data_dir(CLI::App& app) {
  app.add_option("--data-dir", kDataDirHelp)->type_name("DATA_DIR");
}

CLI::Option* add_flag(CLI::App& app, const std::string& name, const std::string& help = {}) {
  return app.add_flag(name, help);
}

CLI::Option* text_option(CLI::App& app, const std::string& names, const std::string& value_name,
                         const std::string& help = {}) {
  return app.add_option(names, help)->type_name(value_name)->check(unicode_text_validator());
}

CLI::Option* path_option(CLI::App& app, const std::string& names, const std::string& value_name,
                         const std::string& help = {}) {
  return app.add_option(names, help)->type_name(value_name);
}

CLI::Option* u64_option(CLI::App& app, const std::string& names, const std::string& value_name,
                        const std::string& default_text) {
  auto* option = app.add_option(names)->type_name(value_name)->check(decimal_validator(UINT64_MAX));
  if (!default_text.empty()) option->default_str(default_text);
  return option;
}

CLI::Option* u32_option(CLI::App& app, const std::string& names, const std::string& value_name,
                        const std::string& default_text) {
  return app.add_option(names)
      ->type_name(value_name)
      ->check(decimal_validator(UINT32_MAX))
      ->default_str(default_text);
}

CLI::Option* text_positional(CLI::App& app, const std::string& name, bool required) {
  auto* option = app.add_option(name)->check(unicode_text_validator());
  if (required) option->required();
  return option;
}

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& about,
                      bool hidden) {
  CLI::App* sub = parent.add_subcommand(name, about);
  if (hidden) sub->group("");
  add_data_dir(*sub);
  return sub;
}

void add_library(CLI::App& parent) {
  CLI::App* library = add_command(
      parent, "library", "Manage locally saved devices and retained session history", false);
  // One nested command is required; parse_arguments turns the missing one
  // into the help of `library` when nothing at all follows it.
  library->require_subcommand(1);

  CLI::App* list = add_command(*library, "list", "", false);
  text_positional(*list, "SEARCH", false);

  for (const char* name : {"add", "edit"}) {
    CLI::App* sub = add_command(*library, name, "", false);
    text_positional(*sub, "ID", true);
    text_positional(*sub, "NAME", true);
    text_option(*sub, "--notes", "NOTES");
  }

  CLI::App* remove = add_command(*library, "remove",
                                 "Remove the saved entry; connection history is retained", false);
  text_positional(*remove, "ID", true);

  CLI::App* history = add_command(*library, "history", "", false);
  text_positional(*history, "ID", true);

  CLI::App* comment = add_command(*library, "comment", "", false);
  text_positional(*comment, "ID", true);
  text_positional(*comment, "HISTORY_ID", true);
  text_positional(*comment, "COMMENT", true);

  add_help_subcommand(*library);
}

void add_present_record(CLI::App& parent) {
  CLI::App* sub = add_command(
      parent, "present-record", "Record a presentation (screen, system sound, microphone) to MP4",
      true);
  path_option(*sub, "--output", "OUTPUT");
  add_flag(*sub, "--broadcast", "Also stream to attendees (presentation details are read from stdin)");
  u64_option(*sub, "--screen", "SCREEN", "0");
  u32_option(*sub, "--fps", "FPS", "15");
  add_flag(*sub, "--no-system-audio");
  text_option(*sub, "--mic", "MIC", "\"off\", \"default\", or a microphone device id")
      ->default_str("default");
  add_flag(*sub, "--separate-tracks");
  text_option(*sub, "--camera", "CAMERA",
              "Camera device id, or \"default\"; omitted for no camera");
  text_option(*sub, "--camera-corner", "CAMERA_CORNER")->default_str("bottom-right");
  path_option(*sub, "--record-dir", "RECORD_DIR",
              "Folder for a recording started during a presentation");
}

void add_host(CLI::App& parent) {
  CLI::App* sub = add_command(
      parent, "host", "Run as remote desktop Host (screen capture & input receiver)", false);
  add_flag(*sub, "--view-only",
                "Permit screen viewing only; disable input, clipboard and file transfer");
  add_flag(*sub, "--disable-keyboard");
  add_flag(*sub, "--disable-mouse");
  add_flag(*sub, "--disable-clipboard");
  add_flag(*sub, "--tls", "Enable encrypted transport using the persistent local certificate");
  text_option(*sub, "--bind,-b", "BIND")->default_str("0.0.0.0:9000");
  CLI::Option* password = text_option(*sub, "--password,-p", "PASSWORD");
  add_flag(*sub, "--password-stdin", "Read the password from the first line of standard input")
      ->excludes(password);
  add_flag(*sub, "--synthetic");
  u64_option(*sub, "--width", "WIDTH", "1280");
  u64_option(*sub, "--height", "HEIGHT", "720");
  path_option(*sub, "--receive-dir", "RECEIVE_DIR", "Folder where uploads are saved");
  path_option(*sub, "--share-dir", "SHARE_DIR",
              "Folder whose immediate files may be downloaded by the controller");
  add_flag(*sub, "--disable-file-transfer");
  add_flag(*sub, "--restrict-file-navigation",
                "Restrict host file navigation to Shared and Received instead of accessible drives");
}

void add_controller(CLI::App& parent) {
  CLI::App* sub = add_command(
      parent, "controller", "Run as remote desktop Controller (view & control remote screen)",
      false);
  path_option(*sub, "--trust-cert", "TRUST_CERT",
              "Trusted host certificate in DER format; enables verified TLS");
  CLI::Option* connect = text_option(*sub, "--connect,-c", "CONNECT");
  CLI::Option* device_id = text_option(
      *sub, "--device-id", "DEVICE_ID",
      "Resolve a permanent ID through the local development configuration");
  CLI::Option* resolver = path_option(
      *sub, "--resolver-config", "RESOLVER_CONFIG",
      "Development resolver JSON (defaults to <data-dir>/config/resolver.json)");
  connect->excludes(device_id);
  resolver->needs(device_id);
  CLI::Option* password = text_option(*sub, "--password,-p", "PASSWORD");
  add_flag(*sub, "--password-stdin", "Read the password from the first line of standard input")
      ->excludes(password);
  add_flag(*sub, "--headless");
  u64_option(*sub, "--max-frames", "MAX_FRAMES", "");
  add_flag(*sub, "--control",
                "Start with mouse and keyboard control enabled (F8 toggles control in the viewer)");
  path_option(*sub, "--receive-dir", "RECEIVE_DIR", "Folder where downloads are saved");
  // The measuring hooks of a headless run (client_cli/controller/bench.h).
  sub->footer(
      "Measuring a headless run (bench/e2e_stream.sh):\n"
      "  TELVO_BENCH_POINTER_MS=N    a pointer move to the Host every N ms (1 to 1000), each logged\n"
      "                              with the monotonic time it was queued\n"
      "  TELVO_BENCH_SEND_FILE=PATH  PATH goes to the Host's receive folder from the first frame on;\n"
      "                              the run ends once it has arrived and the frame limit is reached");
}

}  // namespace

std::unique_ptr<CLI::App> build_cli() {
  auto app = std::make_unique<CLI::App>("", "telvo");
  add_data_dir(*app);
  app->require_subcommand(0, 1);

  CLI::App* export_certificate = add_command(
      *app, "export-certificate",
      "Export only the public host TLS certificate (never the private key)", false);
  path_option(*export_certificate, "OUTPUT", "")->required();

  add_command(*app, "launcher", "Open the native connection library", false);
  add_command(*app, "session-worker", "", true);
  add_command(*app, "host-worker", "", true);
  add_library(*app);
  add_command(*app, "identity", "Display this account's persistent Device ID", false);
  add_command(*app, "file-window", "", true);
  add_present_record(*app);
  add_command(*app, "present-watch", "Watch a presentation (details are read from stdin)", true);
  add_host(*app);
  add_controller(*app);
  add_help_subcommand(*app);

  app->description("OVRA Telvo remote desktop application");
  return app;
}

}  // namespace telvo::main
