// Parsing the process arguments and converting the parsed command into the
// record of cli.h.
#include "client_cli/cli/cli.h"
#include "client_cli/cli/detail.h"

#include <expected>
#include <iostream>
#include <sstream>

namespace telvo::main {
namespace {

template <typename T>
using Converted = std::expected<T, CliError>;

std::unexpected<CliError> missing(const std::string& id) {
  return std::unexpected(CliError{CliError::Kind::MissingRequiredArgument,
                                  "the following required argument was not provided: " + id});
}

std::unexpected<CliError> unrecognized(const std::string& name) {
  return std::unexpected(
      CliError{CliError::Kind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized"});
}

// Reads one subcommand's matches. `name` is the argument as declared
// ("--bind", "ID"), `id` the field it fills. An argument that the
// declaration lacks counts as not provided, so a record field without its
// argument is reported instead of read as empty.
class Matches {
public:
  explicit Matches(const CLI::App& app) : app_(app) {}

  Converted<bool> flag(const std::string& name, const std::string& id) const {
    const CLI::Option* option = app_.get_option_no_throw(name);
    if (option == nullptr) return missing(id);
    return option->count() > 0;
  }

  // A field with a default or a required positional.
  Converted<std::string> value(const std::string& name, const std::string& id) const {
    const CLI::Option* option = app_.get_option_no_throw(name);
    if (option == nullptr) return missing(id);
    if (option->count() > 0) return option->results().front();
    if (!option->get_default_str().empty()) return option->get_default_str();
    return missing(id);
  }

  // A field whose default is the empty text (an omitted search or notes).
  Converted<std::string> value_or_empty(const std::string& name, const std::string& id) const {
    const CLI::Option* option = app_.get_option_no_throw(name);
    if (option == nullptr) return missing(id);
    return option->count() > 0 ? option->results().front() : std::string{};
  }

  Converted<std::uint64_t> number(const std::string& name, const std::string& id,
                                  std::uint64_t max) const {
    auto text = value(name, id);
    if (!text) return std::unexpected(text.error());
    // The parser checked the value already; a default that does not convert
    // is a fault of the declaration.
    auto parsed = parse_decimal(*text, max);
    if (!parsed) return missing(id);
    return *parsed;
  }

  std::optional<std::string> optional(const std::string& name) const {
    const CLI::Option* option = app_.get_option_no_throw(name);
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return option->results().front();
  }

  std::optional<std::uint64_t> optional_number(const std::string& name) const {
    auto text = optional(name);
    if (!text) return std::nullopt;
    return parse_decimal(*text, UINT64_MAX);
  }

private:
  const CLI::App& app_;
};

// `--password`, or with `--password-stdin` the first line of standard input
// without its line end: a password on the command line is visible to every
// local user.
Converted<std::optional<std::string>> password_of(const Matches& m) {
  auto from_stdin = m.flag("--password-stdin", "password_stdin");
  if (!from_stdin) return std::unexpected(from_stdin.error());
  if (!*from_stdin) return m.optional("--password");
  std::string line;
  if (!std::getline(std::cin, line)) {
    return std::unexpected(CliError{CliError::Kind::MissingRequiredArgument,
                                    "no password line on standard input for --password-stdin"});
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::filesystem::path> as_path(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

// Collects the fields of one variant in table order; the first field that
// cannot be taken is the conversion's error.
class Fields {
public:
  template <typename T>
  void take(T& target, Converted<T> value) {
    if (error_) return;
    if (value) {
      target = std::move(*value);
    } else {
      error_ = value.error();
    }
  }

  template <typename T>
  Converted<T> finish(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

private:
  std::optional<CliError> error_;
};

Converted<LibraryCommand> convert_library(const CLI::App& library) {
  const auto selected = library.get_subcommands();
  if (selected.empty()) {
    return std::unexpected(CliError{CliError::Kind::MissingSubcommand,
                                    "a subcommand is required but one was not provided"});
  }
  const CLI::App& sub = *selected.front();
  const Matches m(sub);
  Fields f;
  const std::string& name = sub.get_name();
  if (name == "list") {
    LibraryCommand::List c;
    f.take(c.search, m.value_or_empty("SEARCH", "search"));
    return f.finish(LibraryCommand{c});
  }
  if (name == "add" || name == "edit") {
    std::string id, display_name, notes;
    f.take(id, m.value("ID", "id"));
    f.take(display_name, m.value("NAME", "name"));
    f.take(notes, m.value_or_empty("--notes", "notes"));
    if (name == "add") return f.finish(LibraryCommand{LibraryCommand::Add{id, display_name, notes}});
    return f.finish(LibraryCommand{LibraryCommand::Edit{id, display_name, notes}});
  }
  if (name == "remove" || name == "history") {
    std::string id;
    f.take(id, m.value("ID", "id"));
    if (name == "remove") return f.finish(LibraryCommand{LibraryCommand::Remove{id}});
    return f.finish(LibraryCommand{LibraryCommand::History{id}});
  }
  if (name == "comment") {
    LibraryCommand::Comment c;
    f.take(c.id, m.value("ID", "id"));
    f.take(c.history_id, m.value("HISTORY_ID", "history_id"));
    f.take(c.comment, m.value("COMMENT", "comment"));
    return f.finish(LibraryCommand{c});
  }
  return unrecognized(name);
}

Converted<CliCommand> convert_present_record(const Matches& m) {
  CliCommand::PresentRecord c;
  Fields f;
  c.output = as_path(m.optional("--output"));
  f.take(c.broadcast, m.flag("--broadcast", "broadcast"));
  f.take(c.screen, m.number("--screen", "screen", UINT64_MAX));
  std::uint64_t fps = 0;
  f.take(fps, m.number("--fps", "fps", UINT32_MAX));
  c.fps = static_cast<std::uint32_t>(fps);
  f.take(c.no_system_audio, m.flag("--no-system-audio", "no_system_audio"));
  f.take(c.mic, m.value("--mic", "mic"));
  f.take(c.separate_tracks, m.flag("--separate-tracks", "separate_tracks"));
  c.camera = m.optional("--camera");
  f.take(c.camera_corner, m.value("--camera-corner", "camera_corner"));
  c.record_dir = as_path(m.optional("--record-dir"));
  return f.finish(CliCommand{c});
}

Converted<CliCommand> convert_host(const Matches& m) {
  CliCommand::Host c;
  Fields f;
  f.take(c.view_only, m.flag("--view-only", "view_only"));
  f.take(c.disable_keyboard, m.flag("--disable-keyboard", "disable_keyboard"));
  f.take(c.disable_mouse, m.flag("--disable-mouse", "disable_mouse"));
  f.take(c.disable_clipboard, m.flag("--disable-clipboard", "disable_clipboard"));
  f.take(c.tls, m.flag("--tls", "tls"));
  f.take(c.bind, m.value("--bind", "bind"));
  f.take(c.password, password_of(m));
  f.take(c.synthetic, m.flag("--synthetic", "synthetic"));
  f.take(c.width, m.number("--width", "width", UINT64_MAX));
  f.take(c.height, m.number("--height", "height", UINT64_MAX));
  c.receive_dir = as_path(m.optional("--receive-dir"));
  c.share_dir = as_path(m.optional("--share-dir"));
  f.take(c.disable_file_transfer, m.flag("--disable-file-transfer", "disable_file_transfer"));
  f.take(c.restrict_file_navigation,
            m.flag("--restrict-file-navigation", "restrict_file_navigation"));
  return f.finish(CliCommand{c});
}

Converted<CliCommand> convert_controller(const Matches& m) {
  CliCommand::Controller c;
  Fields f;
  c.trust_cert = as_path(m.optional("--trust-cert"));
  c.connect = m.optional("--connect");
  c.device_id = m.optional("--device-id");
  c.resolver_config = as_path(m.optional("--resolver-config"));
  f.take(c.password, password_of(m));
  f.take(c.headless, m.flag("--headless", "headless"));
  c.max_frames = m.optional_number("--max-frames");
  f.take(c.control, m.flag("--control", "control"));
  c.receive_dir = as_path(m.optional("--receive-dir"));
  return f.finish(CliCommand{c});
}

Converted<CliCommand> convert_command(const CLI::App& sub) {
  const Matches m(sub);
  const std::string& name = sub.get_name();
  if (name == "export-certificate") {
    auto output = m.value("OUTPUT", "output");
    if (!output) return std::unexpected(output.error());
    return CliCommand{CliCommand::ExportCertificate{*output}};
  }
  if (name == "launcher") return CliCommand{CliCommand::Launcher{}};
  if (name == "session-worker") return CliCommand{CliCommand::SessionWorker{}};
  if (name == "host-worker") return CliCommand{CliCommand::HostWorker{}};
  if (name == "library") {
    auto nested = convert_library(sub);
    if (!nested) return std::unexpected(nested.error());
    return CliCommand{CliCommand::Library{std::move(*nested)}};
  }
  if (name == "identity") return CliCommand{CliCommand::Identity{}};
  if (name == "file-window") return CliCommand{CliCommand::FileWindow{}};
  if (name == "present-record") return convert_present_record(m);
  if (name == "present-watch") return CliCommand{CliCommand::PresentWatch{}};
  if (name == "host") return convert_host(m);
  if (name == "controller") return convert_controller(m);
  return unrecognized(name);
}

// The selected chain below `app`, outermost first.
std::vector<const CLI::App*> selected_chain(const CLI::App& app) {
  std::vector<const CLI::App*> chain{&app};
  for (;;) {
    const auto selected = chain.back()->get_subcommands();
    if (selected.empty()) return chain;
    chain.push_back(selected.front());
  }
}

std::string display_path(const std::vector<const CLI::App*>& chain) {
  std::string path;
  for (const CLI::App* app : chain) {
    if (!path.empty()) path += ' ';
    path += app->get_name();
  }
  return path;
}

std::string usage_of(const CLI::App& app, const std::string& path) {
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return "Usage: " + path + "\n";
  return formatter->make_usage(&app, path);
}

// The rejection text: the parser's message and the usage of the command
// concerned (the innermost subcommand the parse reached).
ParserExit rejected(const CLI::App& app, const std::string& message) {
  const auto chain = selected_chain(app);
  std::ostringstream err;
  err << "error: " << message << "\n\n"
      << usage_of(*chain.back(), display_path(chain)) << "\n"
      << "For more information, try '--help'.\n";
  return ParserExit{2, {}, err.str()};
}

// `help [COMMAND]...`: the help of the command that `help` belongs to, or
// of the nested command that the names lead to.
ParserExit run_help(const std::vector<const CLI::App*>& chain) {
  std::vector<const CLI::App*> target(chain.begin(), chain.end() - 1);
  const CLI::App* help = chain.back();
  for (const std::string& name : help->remaining()) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target.back()->get_subcommands({})) {
      if (sub->get_name() == name && name != kHelpSubcommand) next = sub;
    }
    if (next == nullptr) {
      return ParserExit{2, {},
                        "error: unrecognized subcommand '" + name + "'\n\n" +
                            usage_of(*target.back(), display_path(target)) + "\n" +
                            "For more information, try '--help'.\n"};
    }
    target.push_back(next);
  }
  // Straight to the formatter: App::help would describe the selected `help`
  // subcommand instead of its parent.
  const CLI::App& shown = *target.back();
  return ParserExit{0, shown.get_formatter()->make_help(&shown, display_path(target),
                                                        CLI::AppFormatMode::Normal),
                    {}};
}

std::string program_name(std::span<const std::string> args) {
  if (args.empty()) return "telvo";
  std::string name = std::filesystem::path(args.front()).filename().string();
  return name.empty() ? "telvo" : name;
}

}  // namespace

std::variant<Cli, CliError> parse_command(const CLI::App& matches) {
  Cli cli;
  const auto chain = selected_chain(matches);
  // The global option may follow any subcommand; the innermost one given
  // wins, as it is the last on the command line.
  for (const CLI::App* app : chain) {
    const CLI::Option* data_dir = app->get_option_no_throw("--data-dir");
    if (data_dir != nullptr && data_dir->count() > 0) {
      cli.data_dir = std::filesystem::path(data_dir->results().front());
    }
  }
  if (chain.size() > 1) {
    auto command = convert_command(*chain[1]);
    if (!command) return command.error();
    cli.command = std::move(*command);
  }
  return cli;
}

ParseOutcome parse_arguments(std::span<const std::string> args) {
  std::unique_ptr<CLI::App> app = build_cli();
  app->name(program_name(args));
  std::vector<std::string> reversed;
  for (std::size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
  try {
    app->parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return ParserExit{0, app->help(), {}};
    }
    const auto chain = selected_chain(*app);
    if (chain.size() == 2 && chain[1]->get_name() == "library") {
      // Only the global option can follow `library` without a nested
      // command; with nothing at all after it, its help is the answer.
      if (chain[1]->get_option("--data-dir")->count() == 0) {
        return ParserExit{2, {}, chain[1]->help(chain[0]->get_name())};
      }
      return rejected(*app, "a subcommand is required but one was not provided");
    }
    return rejected(*app, error.what());
  }

  const auto chain = selected_chain(*app);
  if (chain.back()->get_name() == kHelpSubcommand && chain.size() > 1) return run_help(chain);

  auto converted = parse_command(*app);
  if (auto* error = std::get_if<CliError>(&converted)) {
    // Reported against a freshly built command, as the parse step's own
    // state may be what disagrees with the record.
    auto fresh = build_cli();
    fresh->name(program_name(args));
    return rejected(*fresh, error->message);
  }
  return std::get<Cli>(std::move(converted));
}

}  // namespace telvo::main
