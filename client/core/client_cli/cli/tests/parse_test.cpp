// The command line: defaults, value kinds, relations, hidden roles, help and
// rejection exit codes, and the conversion guard.
#include "client_cli/cli/cli.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace telvo::main {
namespace {

// Puts a program path in front, as in a real argument vector, so the tests list only what a user
// would type after the program name.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/telvo_cli");
  return parse_arguments(args);
}

// For command lines that must be accepted. A rejection is recorded as a failure together with the
// parser's code and text, and an empty Cli is returned so that the test can go on; the fatal
// GoogleTest macros cannot be used in a function that returns a value.
Cli parsed(std::vector<std::string> args) {
  ParseOutcome outcome = parse(args);
  if (auto* exit = std::get_if<ParserExit>(&outcome)) {
    ADD_FAILURE() << "rejected (" << exit->code << "): " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(outcome);
}

// The counterpart of parsed(), for command lines that end in the parser. Help ends this way too,
// with code 0, so callers have to check the code to tell help from a rejection.
ParserExit exited(std::vector<std::string> args) {
  ParseOutcome outcome = parse(args);
  if (!std::holds_alternative<ParserExit>(outcome)) {
    ADD_FAILURE() << "accepted";
    return {};
  }
  return std::get<ParserExit>(outcome);
}

// Takes the record of type T out of the parsed command. A missing or different command is recorded
// as a failure and gives a default T, so std::get never throws here. Tests also call it without
// using the result, just to check which command was chosen.
template <typename T>
T command_of(const Cli& cli) {
  // The optional is tested first, because a command line without a subcommand leaves it empty and
  // it must not be dereferenced then.
  if (!cli.command || !std::holds_alternative<T>(cli.command->value)) {
    ADD_FAILURE() << "other command";
    return {};
  }
  return std::get<T>(cli.command->value);
}

// Does the same one level deeper: command_of() first checks that the command is `library`, then
// the nested variant is checked for T.
template <typename T>
T library_of(const Cli& cli) {
  const auto library = command_of<CliCommand::Library>(cli);
  if (!std::holds_alternative<T>(library.command.command)) {
    ADD_FAILURE() << "other library command";
    return {};
  }
  return std::get<T>(library.command.command);
}

TEST(CliParse, NoArgumentsIsTheLauncherWithoutDataFolder) {
  const Cli cli = parsed({});
  EXPECT_FALSE(cli.data_dir);
  EXPECT_FALSE(cli.command);
}

TEST(CliParse, GlobalOptionInEveryPosition) {
  const Cli alone = parsed({"--data-dir", "D"});
  EXPECT_EQ(alone.data_dir, std::filesystem::path("D"));
  EXPECT_FALSE(alone.command);

  // The option may stand before or after the subcommand, with its value as a separate argument or
  // joined by an equals sign; the three forms must give the same result.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--data-dir", "D", "launcher"}, {"launcher", "--data-dir", "D"}, {"--data-dir=D", "launcher"}}) {
    const Cli cli = parsed(args);
    EXPECT_EQ(cli.data_dir, std::filesystem::path("D")) << args.front();
    command_of<CliCommand::Launcher>(cli);
  }
  const Cli host = parsed({"host", "--data-dir", "D"});
  EXPECT_EQ(host.data_dir, std::filesystem::path("D"));
  command_of<CliCommand::Host>(host);

  // The option is also accepted two levels down, after a nested subcommand.
  const Cli nested = parsed({"library", "list", "--data-dir", "E"});
  EXPECT_EQ(nested.data_dir, std::filesystem::path("E"));
}

// A word that is also a command name is still taken as the option's value, so no command remains
// and the launcher default applies.
TEST(CliParse, DataDirTakesTheNextArgumentAsItsValue) {
  const Cli cli = parsed({"--data-dir", "launcher"});
  EXPECT_EQ(cli.data_dir, std::filesystem::path("launcher"));
  EXPECT_FALSE(cli.command);
}

TEST(CliParse, HostDefaults) {
  const auto host = command_of<CliCommand::Host>(parsed({"host"}));
  EXPECT_EQ(host.bind, "0.0.0.0:9000");
  EXPECT_EQ(host.width, 1280u);
  EXPECT_EQ(host.height, 720u);
  EXPECT_FALSE(host.password);
  EXPECT_FALSE(host.receive_dir);
  EXPECT_FALSE(host.share_dir);
  // Each switch has to be off when it is not named. A new Host switch needs an entry here and in
  // the list of the next test.
  for (bool flag : {host.view_only, host.disable_keyboard, host.disable_mouse, host.disable_clipboard,
                    host.tls, host.synthetic, host.disable_file_transfer,
                    host.restrict_file_navigation}) {
    EXPECT_FALSE(flag);
  }
}

TEST(CliParse, HostOptionsSetTheirFields) {
  // Mixes `--width=640` with `--height 480` so that both ways of giving a value are covered, and
  // uses the short forms -b and -p; the long forms follow below.
  const auto host = command_of<CliCommand::Host>(parsed(
      {"host", "-b", "127.0.0.1:7000", "-p", "secret", "--view-only", "--disable-keyboard",
       "--disable-mouse", "--disable-clipboard", "--tls", "--synthetic", "--width=640",
       "--height", "480", "--receive-dir", "in", "--share-dir", "out", "--disable-file-transfer",
       "--restrict-file-navigation"}));
  EXPECT_EQ(host.bind, "127.0.0.1:7000");
  EXPECT_EQ(host.password, "secret");
  EXPECT_EQ(host.width, 640u);
  EXPECT_EQ(host.height, 480u);
  EXPECT_EQ(host.receive_dir, std::filesystem::path("in"));
  EXPECT_EQ(host.share_dir, std::filesystem::path("out"));
  for (bool flag : {host.view_only, host.disable_keyboard, host.disable_mouse, host.disable_clipboard,
                    host.tls, host.synthetic, host.disable_file_transfer,
                    host.restrict_file_navigation}) {
    EXPECT_TRUE(flag);
  }
  const auto long_forms = command_of<CliCommand::Host>(
      parsed({"host", "--bind=[::1]:9", "--password", "pw"}));
  // The colons and brackets of an IPv6 address pass through unchanged, also when the value is
  // joined with an equals sign.
  EXPECT_EQ(long_forms.bind, "[::1]:9");
  EXPECT_EQ(long_forms.password, "pw");
}

TEST(CliParse, UnsignedValues) {
  struct Case {
    std::string text;
    // Empty when the text must be rejected.
    std::optional<std::uint64_t> width;
  };
  // The limits are those of 64 bits: 18446744073709551615 is 2^64 - 1 and accepted, while one more
  // is refused instead of wrapping to 0. A leading plus is allowed; a minus sign, a hexadecimal
  // prefix, a leading space, trailing text, a lone plus and an empty value are not.
  const Case cases[] = {
      {"+1920", 1920},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1920x1080", std::nullopt},
      {"-5", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse({"host", "--width", c.text});
    if (c.width) {
      // Asserted before std::get, which would throw on the other alternative.
      ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << c.text;
      EXPECT_EQ(command_of<CliCommand::Host>(std::get<Cli>(outcome)).width, *c.width);
    } else {
      ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome)) << c.text;
      EXPECT_EQ(std::get<ParserExit>(outcome).code, 2) << c.text;
    }
  }
}

TEST(CliParse, PresentRecordDefaultsAndRange) {
  const auto record = command_of<CliCommand::PresentRecord>(parsed({"present-record"}));
  EXPECT_EQ(record.screen, 0u);
  EXPECT_EQ(record.fps, 15u);
  // The microphone is on by default through the device name "default", whereas the camera is an
  // empty optional and has to be asked for.
  EXPECT_EQ(record.mic, "default");
  EXPECT_EQ(record.camera_corner, "bottom-right");
  EXPECT_FALSE(record.output);
  EXPECT_FALSE(record.camera);
  EXPECT_FALSE(record.record_dir);
  EXPECT_FALSE(record.broadcast);
  EXPECT_FALSE(record.no_system_audio);
  EXPECT_FALSE(record.separate_tracks);

  // The frame rate is held to 32 bits, unlike the Host's width: 4294967296 is 2^32 and refused,
  // and 4294967295, one less, is the largest accepted value.
  EXPECT_EQ(exited({"present-record", "--fps", "4294967296"}).code, 2);
  EXPECT_EQ(command_of<CliCommand::PresentRecord>(parsed({"present-record", "--fps", "4294967295"})).fps,
            4294967295u);
  const auto set = command_of<CliCommand::PresentRecord>(
      parsed({"present-record", "--output", "o.mp4", "--broadcast", "--screen", "2",
              "--no-system-audio", "--mic", "off", "--separate-tracks", "--camera", "default",
              "--camera-corner", "top-left", "--record-dir", "rec"}));
  EXPECT_EQ(set.output, std::filesystem::path("o.mp4"));
  EXPECT_TRUE(set.broadcast && set.no_system_audio && set.separate_tracks);
  EXPECT_EQ(set.screen, 2u);
  EXPECT_EQ(set.mic, "off");
  EXPECT_EQ(set.camera, "default");
  EXPECT_EQ(set.camera_corner, "top-left");
  EXPECT_EQ(set.record_dir, std::filesystem::path("rec"));
}

TEST(CliParse, ControllerRelations) {
  const auto none = command_of<CliCommand::Controller>(parsed({"controller"}));
  // Options without a default stay empty, so the program can tell "not given" from any value a
  // user might type.
  EXPECT_FALSE(none.trust_cert || none.connect || none.device_id || none.resolver_config ||
               none.password || none.max_frames || none.receive_dir);
  EXPECT_FALSE(none.headless);
  EXPECT_FALSE(none.control);

  // A direct address and a Remote ID exclude each other.
  EXPECT_EQ(exited({"controller", "--connect", "1.2.3.4:5", "--device-id", "123456789"}).code, 2);
  // A resolver file is refused without a Remote ID; the block below shows the two accepted
  // together.
  EXPECT_EQ(exited({"controller", "--resolver-config", "r.json"}).code, 2);

  const auto resolved = command_of<CliCommand::Controller>(
      parsed({"controller", "--device-id", "123456789", "--resolver-config", "r.json", "-p", "pw",
              "--headless", "--control", "--trust-cert", "c.der", "--receive-dir", "dl"}));
  EXPECT_EQ(resolved.device_id, "123456789");
  EXPECT_EQ(resolved.resolver_config, std::filesystem::path("r.json"));
  EXPECT_EQ(resolved.password, "pw");
  EXPECT_EQ(resolved.trust_cert, std::filesystem::path("c.der"));
  EXPECT_EQ(resolved.receive_dir, std::filesystem::path("dl"));
  EXPECT_TRUE(resolved.headless && resolved.control);

  const auto short_connect = command_of<CliCommand::Controller>(parsed({"controller", "-c", "h:1"}));
  EXPECT_EQ(short_connect.connect, "h:1");
}

// Zero is a value of its own and must not be confused with an omitted limit, so code that uses the
// field has to test the optional and not the number.
TEST(CliParse, MaxFramesZeroIsPresent) {
  const auto c = command_of<CliCommand::Controller>(parsed({"controller", "--max-frames", "0"}));
  ASSERT_TRUE(c.max_frames);
  EXPECT_EQ(*c.max_frames, 0u);
}

TEST(CliParse, LibraryNestedCommands) {
  const auto add = library_of<LibraryCommand::Add>(parsed({"library", "add", "ID1", "Name"}));
  EXPECT_EQ(add.id, "ID1");
  EXPECT_EQ(add.name, "Name");
  EXPECT_EQ(add.notes, "");
  // Notes can be given only through --notes; a third positional argument is an error.
  EXPECT_EQ(exited({"library", "add", "ID1", "Name", "notes"}).code, 2);
  const auto edit =
      library_of<LibraryCommand::Edit>(parsed({"library", "edit", "ID1", "Name", "--notes", "n"}));
  EXPECT_EQ(edit.notes, "n");

  // The search text is an optional positional argument, and leaving it out gives an empty string,
  // not an error.
  EXPECT_EQ(library_of<LibraryCommand::List>(parsed({"library", "list"})).search, "");
  EXPECT_EQ(library_of<LibraryCommand::List>(parsed({"library", "list", "abc"})).search, "abc");
  EXPECT_EQ(library_of<LibraryCommand::Remove>(parsed({"library", "remove", "X"})).id, "X");
  EXPECT_EQ(library_of<LibraryCommand::History>(parsed({"library", "history", "Y"})).id, "Y");

  // Three different letters make a swap of the positional arguments visible: device entry, history
  // entry, then the comment text. All three are required.
  const auto comment =
      library_of<LibraryCommand::Comment>(parsed({"library", "comment", "A", "B", "C"}));
  EXPECT_EQ(comment.id, "A");
  EXPECT_EQ(comment.history_id, "B");
  EXPECT_EQ(comment.comment, "C");
  EXPECT_EQ(exited({"library", "comment", "A", "B"}).code, 2);
}

// A bare `library` prints its help, but as a rejection: on standard error with code 2, where a
// requested help goes to standard output with code 0.
TEST(CliParse, LibraryAloneShowsItsHelpOnStandardError) {
  const ParserExit alone = exited({"library"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_TRUE(alone.out.empty());
  EXPECT_NE(alone.err.find("Manage locally saved devices and retained session history"),
            std::string::npos);
  EXPECT_NE(alone.err.find("remove"), std::string::npos);

  // With an option present the answer is the message about the missing subcommand, so the two
  // cases take different paths though the exit code is the same.
  const ParserExit with_option = exited({"library", "--data-dir", "D"});
  EXPECT_EQ(with_option.code, 2);
  EXPECT_NE(with_option.err.find("a subcommand is required"), std::string::npos);
}

// The first part shows that these commands parse, the second that the top-level help leaves some
// of them out. Both matter: a command dropped from the parser would also vanish from the help.
TEST(CliParse, HiddenRolesAreAcceptedButNotListed) {
  command_of<CliCommand::SessionWorker>(parsed({"session-worker"}));
  command_of<CliCommand::HostWorker>(parsed({"host-worker"}));
  command_of<CliCommand::FileWindow>(parsed({"file-window"}));
  command_of<CliCommand::PresentWatch>(parsed({"present-watch", "--data-dir", "D"}));
  command_of<CliCommand::Identity>(parsed({"identity"}));
  EXPECT_EQ(command_of<CliCommand::ExportCertificate>(parsed({"export-certificate", "c.der"})).output,
            std::filesystem::path("c.der"));

  const ParserExit help = exited({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.err.empty());
  for (const char* shown : {"OVRA Telvo remote desktop application", "export-certificate",
                            "launcher", "library", "identity", "host", "controller",
                            "Override local identity/config storage (useful for isolated testing)"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  // The search covers the whole help text, so these names must not turn up in the description of
  // another command either.
  for (const char* hidden : {"session-worker", "host-worker", "file-window", "present-record",
                             "present-watch"}) {
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  }
}

TEST(CliParse, RejectionsExitTwoOnStandardError) {
  // Covers wrong case, unknown words and options, an option without its value, two commands at
  // once, missing positional arguments and help for an unknown command. The last entry is a
  // password with the byte 0xFF, which cannot occur in UTF-8: text values must be valid UTF-8,
  // unlike the path checked at the end.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"Launcher"}, {"frobnicate"}, {"--version"}, {"-V"}, {"host", "--bogus"},
           {"host", "-b"}, {"host", "controller"}, {"export-certificate"},
           {"library", "add", "only-id"}, {"help", "nope"}, {"host", "--password", "\xff"}}) {
    const ParserExit exit = exited(args);
    EXPECT_EQ(exit.code, 2) << args.front();
    // A rejection writes nothing to standard output, so a script that captures the output does not
    // mistake an error for a result.
    EXPECT_TRUE(exit.out.empty()) << args.front();
    EXPECT_NE(exit.err.find("error: "), std::string::npos) << args.front();
    EXPECT_NE(exit.err.find("Usage: telvo_cli"), std::string::npos) << args.front();
  }
  // Paths are any bytes.
  EXPECT_EQ(parsed({"--data-dir", "\xff"}).data_dir, std::filesystem::path("\xff"));
}

TEST(CliParse, HelpOfEveryCommandGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    // Only a part of the expected help, searched for as a substring, so the surrounding layout may
    // change freely.
    std::string expected;
  };
  // Help can be asked for by -h, --help or the word `help`, which takes the path of a command
  // after it and also works inside `library`. The texts are unique enough to show which command's
  // help was printed.
  const Case cases[] = {
      {{"-h"}, "OVRA Telvo remote desktop application"},
      {{"help"}, "OVRA Telvo remote desktop application"},
      {{"host", "--help"}, "Folder whose immediate files may be downloaded by the controller"},
      {{"help", "host"}, "Run as remote desktop Host (screen capture & input receiver)"},
      {{"controller", "-h"}, "Development resolver JSON (defaults to <data-dir>/config/resolver.json)"},
      {{"controller", "--help"}, "TELVO_BENCH_SEND_FILE=PATH  PATH goes to the Host's receive folder"},
      {{"help", "library", "remove"}, "Remove the saved entry; connection history is retained"},
      {{"library", "help", "add"}, "--notes NOTES"},
      {{"present-record", "--help"}, "Camera device id, or \"default\"; omitted for no camera"},
      {{"launcher", "--help"}, "Open the native connection library"},
  };
  for (const Case& c : cases) {
    const ParserExit exit = exited(c.args);
    EXPECT_EQ(exit.code, 0) << c.args.front();
    EXPECT_TRUE(exit.err.empty()) << c.args.front();
    EXPECT_NE(exit.out.find(c.expected), std::string::npos) << c.args.front() << "\n" << exit.out;
  }
  const ParserExit record = exited({"present-record", "--help"});
  EXPECT_NE(record.out.find("\"off\", \"default\", or a microphone device id"), std::string::npos);
  EXPECT_NE(record.out.find("Also stream to attendees (presentation details are read from stdin)"),
            std::string::npos);
}

// The conversion guards the agreement between declaration and record:
// break the declaration and the conversion names what is missing.
TEST(CliConvert, MissingDefaultIsAMissingRequiredArgument) {
  // These tests call build_cli() and parse_command() directly, without parse_arguments(), so that
  // the declaration can be altered between the two steps.
  auto app = build_cli();
  std::vector<std::string> args{"host"};
  // CLI11 reads this vector from the back and expects no program name in it. With one element the
  // order makes no difference; a longer command line would have to be reversed.
  app->parse(args);
  // Done after a successful parse: --bind was not typed, so its default text is the only source of
  // a value, and emptying it leaves the conversion with none.
  app->get_subcommand("host")->get_option("--bind")->default_str("");
  auto converted = parse_command(*app);
  ASSERT_TRUE(std::holds_alternative<CliError>(converted));
  EXPECT_EQ(std::get<CliError>(converted).kind, CliError::Kind::MissingRequiredArgument);
  EXPECT_EQ(std::get<CliError>(converted).message,
            "the following required argument was not provided: bind");
}

TEST(CliConvert, FirstMissingFieldInTableOrderIsNamed) {
  auto app = build_cli();
  CLI::App* host = app->get_subcommand("host");
  // Removed in the opposite order to the one expected in the message. Both fields are missing, and
  // `view_only` must be named although --tls went first, so the order comes from the conversion
  // and not from the removals.
  host->remove_option(host->get_option("--tls"));
  host->remove_option(host->get_option("--view-only"));
  std::vector<std::string> args{"host"};
  app->parse(args);
  auto converted = parse_command(*app);
  ASSERT_TRUE(std::holds_alternative<CliError>(converted));
  EXPECT_EQ(std::get<CliError>(converted).message,
            "the following required argument was not provided: view_only");
}

TEST(CliConvert, MissingAndUnknownSubcommands) {
  auto app = build_cli();
  // Lowers the minimum to zero so that CLI11 itself accepts a bare `library`; otherwise parsing
  // would stop there and the conversion would never meet the missing subcommand.
  app->get_subcommand("library")->require_subcommand(0, 1);
  std::vector<std::string> library{"library"};
  app->parse(library);
  auto missing = parse_command(*app);
  ASSERT_TRUE(std::holds_alternative<CliError>(missing));
  EXPECT_EQ(std::get<CliError>(missing).kind, CliError::Kind::MissingSubcommand);
  EXPECT_EQ(std::get<CliError>(missing).message, "a subcommand is required but one was not provided");

  auto other = build_cli();
  // The parser now knows a command for which the conversion has no record. This is what happens
  // when a command is declared but not added to parse_command().
  other->add_subcommand("extra");
  std::vector<std::string> extra{"extra"};
  other->parse(extra);
  auto unknown = parse_command(*other);
  ASSERT_TRUE(std::holds_alternative<CliError>(unknown));
  EXPECT_EQ(std::get<CliError>(unknown).kind, CliError::Kind::InvalidSubcommand);
  EXPECT_EQ(std::get<CliError>(unknown).message, "the subcommand 'extra' wasn't recognized");
}

}  // namespace
}  // namespace telvo::main

namespace telvo::main {
namespace {

// Standard input replaced by a pipe holding `text` for the life of the
// object.
class StdinFrom {
public:
  // The whole text is written before anything reads it, so it has to fit into the pipe's buffer or
  // the write would block for good. Closing the write end afterwards lets the reader see the end
  // of input after the last byte.
  explicit StdinFrom(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // Keeps the original standard input under another descriptor, because dup2 below closes
    // descriptor 0 before reusing it.
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    // An earlier read may have left the end-of-file or fail bit set, and std::cin would then
    // refuse to read from the new pipe.
    std::cin.clear();
  }
  ~StdinFrom() {
    ::dup2(saved_, 0);
    ::close(saved_);
    // Reading to the end of the pipe sets those bits again; they must not carry over to the
    // restored input.
    std::cin.clear();
  }

private:
  int saved_ = -1;
};

TEST(CliParse, PasswordStdinReadsOneLine) {
  {
    // One pipe serves the three parses below, each taking up where the last stopped. The first
    // gets "s3cret pass": the carriage return goes with the line end, the inner space stays. The
    // second gets the next line, so the first must not have thrown away what follows its own line.
    StdinFrom input("s3cret pass\r\nsecond line\n");
    const auto host = command_of<CliCommand::Host>(parsed({"host", "--password-stdin"}));
    EXPECT_EQ(host.password, "s3cret pass");
    const auto controller =
        command_of<CliCommand::Controller>(parsed({"controller", "-c", "h:1", "--password-stdin"}));
    EXPECT_EQ(controller.password, "second line");
    // Both lines are used up, so the end of input must be reported as an error and not taken as an
    // empty password.
    const auto none = exited({"host", "--password-stdin"});
    EXPECT_NE(none.code, 0);
    EXPECT_NE(none.err.find("standard input"), std::string::npos) << none.err;
  }
  // Runs after the scope has put the original standard input back. The two password options
  // exclude each other, and the command line is rejected with the usual code 2.
  const auto both = exited({"host", "--password", "pw", "--password-stdin"});
  EXPECT_EQ(both.code, 2);
}

}  // namespace
}  // namespace telvo::main
